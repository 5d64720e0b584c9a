// One slide_chunk of the standard model through the generated identity model: the whole
// call and the part outside the model (transforms, packing, the window's shift), which
// must stay well under the half second a chunk may take. The part outside the model runs
// on one thread; its CPU time is shown beside the wall time, which a busy machine
// stretches. Usage: slide_chunk_bench [runs=10]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/separator/separator.h"

using namespace lvx::audio;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  char pattern[] = "/tmp/lvx-bench-models.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path root = pattern;
  const std::string command = std::string("/usr/bin/python3 '") + LVX_TEST_MODEL_SCRIPT + "' '" + root.string() + "'";
  if (std::system(command.c_str()) != 0) return 1;

  auto loaded = load_separator(root / "ones", EngineMode::AiStandard, default_onnx_setup());
  if (!loaded.ok()) {
    std::fprintf(stderr, "could not load the stand-in model: %s\n", loaded.error().text().c_str());
    return 1;
  }
  Separator* separator = loaded->get();
  SlidingWindow sliding = sliding_window_new(SlidingConfig{}, std::move(*loaded));

  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<StereoFrame> chunk(22'050);
  std::vector<double> totals, outside, outside_cpu;
  for (int run = 0; run < runs + 1; ++run) {
    for (auto& f : chunk) f = {d(rng), d(rng)};
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_cpu_ms();
    auto quads = slide_chunk(sliding, chunk);
    const double cpu = thread_cpu_ms() - cpu_started;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!quads.ok()) {
      std::fprintf(stderr, "slide_chunk failed: %s\n", quads.error().text().c_str());
      return 1;
    }
    if (run == 0) continue;  // the first run warms the model up
    totals.push_back(ms);
    outside.push_back(ms - separator->last_model_ms());
    outside_cpu.push_back(cpu - separator->last_model_thread_cpu_ms());
  }
  std::filesystem::remove_all(root);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("slide_chunk, standard model, identity stand-in, %d runs (cores available: %ld)\n", runs,
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("  total          median %8.1f ms   worst %8.1f ms\n", median(totals),
              *std::max_element(totals.begin(), totals.end()));
  std::printf("  outside model  median %8.1f ms   worst %8.1f ms\n", median(outside),
              *std::max_element(outside.begin(), outside.end()));
  std::printf("  outside model, this thread's CPU time  median %8.1f ms   worst %8.1f ms\n", median(outside_cpu),
              *std::max_element(outside_cpu.begin(), outside_cpu.end()));
  return 0;
}
