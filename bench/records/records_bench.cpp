// Time per snapshot of writing the busy view (200 singers in the line, 100 wishes,
// 50 guests, 300 photos) as the compact text sent ten times a second; and the same with
// a buffer kept from the last snapshot, and the settings merge of one patch.

#include <benchmark/benchmark.h>

#include "app/records/samples.h"
#include "app/records/settings.h"
#include "app/records/view_json.h"

namespace {

void BusySnapshot(benchmark::State& state) {
  const lvx::View view = lvx::samples::busy_view();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = lvx::write_view(view);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  state.SetLabel("time per snapshot");
}
BENCHMARK(BusySnapshot)->Unit(benchmark::kMicrosecond);

void BusySnapshotIntoKeptBuffer(benchmark::State& state) {
  const lvx::View view = lvx::samples::busy_view();
  std::string text;
  for (auto _ : state) {
    lvx::write_view_into(text, view);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel("time per snapshot");
}
BENCHMARK(BusySnapshotIntoKeptBuffer)->Unit(benchmark::kMicrosecond);

void EmptySnapshot(benchmark::State& state) {
  const lvx::View view = lvx::samples::empty_view();
  for (auto _ : state) benchmark::DoNotOptimize(lvx::write_view(view));
  state.SetLabel("time per snapshot");
}
BENCHMARK(EmptySnapshot)->Unit(benchmark::kMicrosecond);

void SettingsMerge(benchmark::State& state) {
  const lvx::Settings current = lvx::samples::settings();
  const lvx::json::Value patch = lvx::json::parse_value(R"({"volume":0.7,"walkOn":"boo"})").value();
  for (auto _ : state) benchmark::DoNotOptimize(lvx::merge_settings_patch(current, patch));
}
BENCHMARK(SettingsMerge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
