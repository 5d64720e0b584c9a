/*
 * Checks the separator from loading a model to pushing finished frames, with models that a script
 * writes into a temporary directory before the first test. The model tests call the loader and the
 * separator directly and compare each estimate with one worked out from the input. The loop tests
 * fill a capture ring, run the loop on a second thread, wait for output or an emptied ring, then
 * set `stop` and join, since that thread holds references to local rings. The ONNX environment is
 * shared by the whole process, so tests that expect none to exist first look whether an earlier
 * test made one.
 */
#include "audio/separator/separator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace lvx::audio {
namespace {

namespace fs = std::filesystem;

// Stand-in models are written once per test process by the script beside this file.
class SeparatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/lvx-models.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The command goes through a shell, hence the quotes around both paths. The script receives
    // the directory to fill, and each kind of model is later looked up as a subdirectory of it.
    const std::string command = std::string("/usr/bin/python3 '") + LVX_TEST_MODEL_SCRIPT + "' '" + root_.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    // With an error code remove_all reports failure through it, so a failed clean-up does not turn
    // into an exception after the tests have passed.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static fs::path models(const char* kind) { return root_ / kind; }

  // Static because the suite's set-up runs once, before any fixture object exists, and all the
  // tests read the same directory.
  static inline fs::path root_;
};

// Noise from a fixed seed, so a failure repeats. The 0.1 added to the left side alone makes the
// channels differ and gives the window a mean of about 0.05, without which a swapped channel or a
// skipped mean subtraction could be hard to notice.
StereoWindow random_window(unsigned seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  StereoWindow w{std::vector<float>(kSeparatorWindowFrames), std::vector<float>(kSeparatorWindowFrames)};
  for (std::size_t i = 0; i < kSeparatorWindowFrames; ++i) {
    w.left[i] = d(rng) + 0.1f;
    w.right[i] = d(rng);
  }
  return w;
}

// Walks the length of `a`, so `b` must be at least as long. Two empty vectors give 0.
double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::abs(a[i] - b[i])));
  return worst;
}

TEST_F(SeparatorTest, MissingModelIsAiMissingBeforeAnyRuntimeCall) {
  // An earlier test in this process may already have created the environment. The check at the end
  // only means something when there was none at this point.
  const bool before = OnnxRuntime::environment_created();
  const fs::path empty = root_ / "nothing-here";
  for (EngineMode mode : {EngineMode::AiStandard, EngineMode::AiLarge}) {
    auto loaded = load_separator(empty, mode, default_onnx_setup());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(problem_from_error(loaded.error()), ProblemKind::ai_missing());
  }
  // The engine's problem is AiMissing, shown with its text.
  auto shared = std::make_shared<EngineShared>(EngineMode::AiStandard, 0, 1, 1);
  // Sixteen slots are enough because loading fails before a frame is read or written.
  CaptureRing capture(16);
  SeparatedRing separated(16);
  // Runs on the test's own thread. It returns without anyone setting `stop`, because the missing
  // model ends the body with an error, which is then found in `shared` as the problem.
  run_engine_thread(
      shared,
      [&] { return separator_loop(empty, EngineMode::AiStandard, capture, separated, *shared, default_onnx_setup(), system_clock()); },
      {});
  ASSERT_EQ(shared->problem(), ProblemKind::ai_missing());
  EXPECT_EQ(problem_text(*shared->problem()), "the AI model is not installed");
  EXPECT_FALSE(shared->ready.load());
  if (!before) {
    EXPECT_FALSE(OnnxRuntime::environment_created());
  }
}

TEST_F(SeparatorTest, RuntimeThatCannotBeLoadedIsAnError) {
  // An environment left by an earlier test would make the last expectation fail whatever this load
  // did, so the test can only run ahead of the others that use the runtime.
  if (OnnxRuntime::environment_created()) GTEST_SKIP() << "the runtime is already loaded in this process";
  OnnxSetup setup = default_onnx_setup();
  setup.library_path = (root_ / "no-such-libonnxruntime.so").string();
  auto loaded = load_separator(models("ones"), EngineMode::AiStandard, setup);
  ASSERT_FALSE(loaded.ok());
  // Only the head of the error chain is compared, which leaves the system loader's own wording
  // free to differ.
  EXPECT_EQ(loaded.error().chain().front(), "could not load the ONNX Runtime library");
  EXPECT_FALSE(OnnxRuntime::environment_created());
}

TEST_F(SeparatorTest, AProviderThatCannotBeRegisteredIsAnErrorNotAFallBack) {
  // The model itself is a good one that loads with the default set-up, so the provider is the sole
  // reason to fail. A quiet switch to the CPU would make the load succeed and trip the assertion.
  for (const char* provider : {"WebGpuExecutionProvider", "NoSuchExecutionProvider"}) {
    OnnxSetup setup = default_onnx_setup();
    setup.provider = provider;
    auto loaded = load_separator(models("ones"), EngineMode::AiStandard, setup);
    ASSERT_FALSE(loaded.ok()) << provider;
    const ProblemKind kind = problem_from_error(loaded.error());
    EXPECT_EQ(kind.code, ProblemKind::Code::Other);
    EXPECT_NE(kind.text.find(provider), std::string::npos) << kind.text;
  }
}

TEST_F(SeparatorTest, RuntimeOffersTheApiVersionWeAskFor) {
  auto runtime = OnnxRuntime::get(default_onnx_setup());
  ASSERT_TRUE(runtime.ok()) << runtime.error().text();
  // A reverse search starting at position 0 can match only there, so this asks whether the version
  // begins with "1." and accepts any minor version.
  EXPECT_EQ((*runtime)->version().rfind("1.", 0), 0u) << (*runtime)->version();
  EXPECT_TRUE(OnnxRuntime::environment_created());
}

TEST_F(SeparatorTest, StandardModelMasksTheSpectrum) {
  const StereoWindow window = random_window(1);
  struct Case {
    const char* kind;
    float gain;
  };
  // A mask of ones must return the window itself and a mask of halves half of it: a sample of 0.4
  // comes back as 0.4 or 0.2. Two gains are needed because a separator that ignored the mask and
  // echoed its input would pass the first case.
  for (Case c : {Case{"ones", 1.0f}, Case{"half", 0.5f}}) {
    SCOPED_TRACE(c.kind);
    auto separator = load_separator(models(c.kind), EngineMode::AiStandard, default_onnx_setup());
    ASSERT_TRUE(separator.ok()) << separator.error().text();
    EXPECT_EQ((*separator)->kind(), ModelKind::Standard);
    auto estimate = (*separator)->separate_chunk(window);
    ASSERT_TRUE(estimate.ok()) << estimate.error().text();
    ASSERT_EQ(estimate->left.size(), kSeparatorWindowFrames);
    double worst = 0;
    for (std::size_t i = 0; i < kSeparatorWindowFrames; ++i) {
      worst = std::max(worst, static_cast<double>(std::abs(estimate->left[i] - c.gain * window.left[i])));
      worst = std::max(worst, static_cast<double>(std::abs(estimate->right[i] - c.gain * window.right[i])));
    }
    EXPECT_LT(worst, 2e-5);
  }
}

TEST_F(SeparatorTest, StandardMaskIsAComplexProductAtTheRightPlaces) {
  // The stand-in answers with the input spectrum as its mask, so the estimate is the
  // inverse of the squared spectrum; any mix-up of bins, channels, frames or parts shows.
  const StereoWindow window = random_window(2);
  auto separator = load_separator(models("square"), EngineMode::AiStandard, default_onnx_setup());
  ASSERT_TRUE(separator.ok()) << separator.error().text();
  auto estimate = (*separator)->separate_chunk(window);
  ASSERT_TRUE(estimate.ok()) << estimate.error().text();

  auto stft = standard_stft();
  ASSERT_TRUE(stft.ok());
  // The expected result is built with a transform of the test's own, over 1,100 spectrum frames,
  // so it shares no state with the separator being checked.
  auto spectra = stft_forward_stereo(*stft, window, 1100);
  ASSERT_TRUE(spectra.ok());
  for (auto* s : {&spectra->first, &spectra->second}) {
    for (auto& v : *s) v = v * v;
  }
  auto want = stft_inverse_stereo(*stft, std::move(spectra->first), std::move(spectra->second));
  ASSERT_TRUE(want.ok());
  double peak = 0;
  for (float v : want->left) peak = std::max(peak, static_cast<double>(std::abs(v)));
  // Squaring the spectrum changes the scale of the sound, so the tolerance follows the peak of the
  // expected left channel: a peak of 200 allows a difference of 0.002.
  EXPECT_LT(max_difference(estimate->left, want->left), 1e-5 * peak);
  EXPECT_LT(max_difference(estimate->right, want->right), 1e-5 * peak);
}

TEST_F(SeparatorTest, LargeModelNormalisesAndTakesTheFourthStem) {
  const StereoWindow window = random_window(3, 0.3f);
  auto separator = load_separator(models("ones"), EngineMode::AiLarge, default_onnx_setup());
  ASSERT_TRUE(separator.ok()) << separator.error().text();
  EXPECT_EQ((*separator)->kind(), ModelKind::Large);
  auto estimate = (*separator)->separate_chunk(window);
  ASSERT_TRUE(estimate.ok()) << estimate.error().text();
  // Stem 4 is the normalised input, so the estimate is the window less its mean.
  double sum = 0;
  for (std::size_t i = 0; i < kSeparatorWindowFrames; ++i) sum += window.left[i] + window.right[i];
  // One mean over both channels, 970,200 samples in all. Separate means would be near 0.1 and 0
  // instead of a common 0.05, far outside the tolerance. The expected estimate also requires that
  // any scaling is undone while the mean is not added back.
  const double mean = sum / (2.0 * kSeparatorWindowFrames);
  double worst = 0;
  for (std::size_t i = 0; i < kSeparatorWindowFrames; ++i) {
    worst = std::max(worst, std::abs(estimate->left[i] - (window.left[i] - mean)));
    worst = std::max(worst, std::abs(estimate->right[i] - (window.right[i] - mean)));
  }
  EXPECT_LT(worst, 2e-5);
}

TEST_F(SeparatorTest, SilenceGivesExactZerosWithBothModels) {
  // Silence has no spread, so a normaliser that divided by it unguarded would produce NaN. NaN
  // equals nothing, so the exact comparisons below would catch it.
  const StereoWindow silence{std::vector<float>(kSeparatorWindowFrames, 0.0f),
                             std::vector<float>(kSeparatorWindowFrames, 0.0f)};
  for (auto [kind, mode] : {std::pair{"half", EngineMode::AiStandard}, std::pair{"ones", EngineMode::AiLarge}}) {
    auto separator = load_separator(models(kind), mode, default_onnx_setup());
    ASSERT_TRUE(separator.ok()) << separator.error().text();
    auto estimate = (*separator)->separate_chunk(silence);
    ASSERT_TRUE(estimate.ok()) << estimate.error().text();
    for (std::size_t i = 0; i < kSeparatorWindowFrames; ++i) {
      ASSERT_EQ(estimate->left[i], 0.0f) << i;
      ASSERT_EQ(estimate->right[i], 0.0f) << i;
    }
  }
}

TEST_F(SeparatorTest, AModelWithTooFewValuesOrAnotherOutputNameIsAnError) {
  const StereoWindow window = random_window(4);
  struct Case {
    const char* kind;
    EngineMode mode;
    const char* expected;
  };
  // The short answers hold half of the needed values for the standard model and a quarter for the
  // large one. For a misnamed output only the name that was asked for has to appear in the error,
  // since the rest of that text is not fixed here.
  const Case cases[] = {
      {"short", EngineMode::AiStandard, "the AI model answered with 2255000 values in \"masks\" where 4510000 are needed"},
      {"short", EngineMode::AiLarge, "the AI model answered with 3901296 values in \"stems_spec\" where 15605184 are needed"},
      {"misnamed", EngineMode::AiStandard, "masks"},
      {"misnamed", EngineMode::AiLarge, "stems_spec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.mode == EngineMode::AiLarge ? " large" : " standard"));
    auto separator = load_separator(models(c.kind), c.mode, default_onnx_setup());
    // Loading must succeed even for these models: a bad answer shows only when the model is run.
    ASSERT_TRUE(separator.ok()) << separator.error().text();
    auto estimate = (*separator)->separate_chunk(window);
    ASSERT_FALSE(estimate.ok());
    EXPECT_NE(estimate.error().text().find(c.expected), std::string::npos) << estimate.error().text();
  }
  auto separator = load_separator(models("ones"), EngineMode::AiStandard, default_onnx_setup());
  ASSERT_TRUE(separator.ok());
  // A sound model must still refuse a window that is not 485,100 samples long.
  StereoWindow wrong{std::vector<float>(1000), std::vector<float>(1000)};
  EXPECT_FALSE((*separator)->separate_chunk(wrong).ok());
}

// Runs the separator thread on frames already waiting in the capture ring until `want`
// frames came out (or a minute passed), then stops it.
struct LoopRun {
  std::vector<SplitFrame> frames;
  // Shared ownership lets a test read the problem, `ready` and the timing after the thread and its
  // rings are gone.
  std::shared_ptr<EngineShared> shared;
};
LoopRun run_loop(const fs::path& dir, const std::vector<CaptureFrame>& input, std::size_t want, float spotify_level) {
  auto shared = std::make_shared<EngineShared>(EngineMode::AiStandard, 0, 1, 1);
  // Stored before the thread starts, so even the first chunk is handled at this level.
  shared->spotify_level.store(spotify_level);
  CaptureRing capture(kCaptureRingFrames);
  // Larger than the 66,150 frames the longest test asks for, so no frame is dropped here even if
  // this thread is slow to empty the ring.
  SeparatedRing separated(200'000);
  // All pushes happen before the consumer starts, so the whole input must fit in the ring; a
  // refused frame fails the test at once.
  for (const auto& f : input) EXPECT_TRUE(capture.push(f));
  std::thread thread([&] {
    run_engine_thread(
        shared,
        [&] { return separator_loop(dir, EngineMode::AiStandard, capture, separated, *shared, default_onnx_setup(), system_clock()); },
        {});
  });
  LoopRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The wait also ends when `stop` is already set, which this function has not done yet, so an
  // engine that stopped by itself need not run out the deadline.
  while (run.frames.size() < want && std::chrono::steady_clock::now() < deadline && !shared->stop.load()) {
    while (auto f = separated.pop()) run.frames.push_back(*f);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  shared->stop.store(true);
  // Joining comes before the last emptying of the ring. Frames pushed after the final pass of the
  // wait are then still collected, and a chunk too many shows up in the count.
  thread.join();
  while (auto f = separated.pop()) run.frames.push_back(*f);
  run.shared = shared;
  return run;
}

std::vector<CaptureFrame> captured(std::size_t count, std::uint64_t first_position, std::uint32_t generation) {
  std::vector<CaptureFrame> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first_position + i);
    // Parked level: a thousandth of the song.
    frames[i] = {static_cast<float>(0.0004 * std::sin(t * 0.01)), static_cast<float>(0.0003 * std::cos(t * 0.003)),
                 first_position + i, generation};
  }
  return frames;
}

TEST_F(SeparatorTest, LoopHandsBackFramesWithTheirCapturePositions) {
  // Three chunks are the fewest that bring a stretch made wholly of captured sound. The level of
  // 0.5 must leave no trace in the values compared at the end.
  const auto input = captured(3 * 22'050, 0, 5);
  LoopRun run = run_loop(models("ones"), input, 3 * 22'050, 0.5f);
  ASSERT_EQ(run.shared->problem(), std::nullopt);
  ASSERT_EQ(run.frames.size(), 3u * 22'050);
  EXPECT_TRUE(run.shared->ready.load());
  EXPECT_GT(run.shared->inference_ms.load(), 0.0f);
  // Positions: 0 to 22,049 twice (base 0 while the newest is below 46,304), then from 19,845.
  const std::uint64_t first[3] = {0, 0, 19'845};
  // After the third chunk the newest position is 66,149, and 66,149 less 46,304 is 19,845. In the
  // second chunk the sound starts 2,205 frames in while positions count from 0, so only the third
  // chunk can be matched to its source by position.
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (std::size_t i = 0; i < 22'050; ++i) {
      const SplitFrame& f = run.frames[chunk * 22'050 + i];
      ASSERT_EQ(f.position, first[chunk] + i) << chunk << " " << i;
      ASSERT_EQ(f.generation, 5u);
    }
  }
  // The third chunk is all sound, back at the captured level; the identity model's voice
  // estimate is the sound itself.
  for (std::size_t i = 0; i < 22'050; ++i) {
    const SplitFrame& f = run.frames[2 * 22'050 + i];
    // The input starts at position 0, so a position serves directly as an index into it.
    const CaptureFrame& source = input[f.position];
    ASSERT_NEAR(f.mix_left, source.left, 1e-9) << i;
    ASSERT_NEAR(f.mix_right, source.right, 1e-9) << i;
    ASSERT_NEAR(f.vocals_left, source.left, 1e-8) << i;
    ASSERT_NEAR(f.vocals_right, source.right, 1e-8) << i;
  }
}

TEST_F(SeparatorTest, GenerationChangeInMidChunkDiscardsTheOldFramesAndRestartsFromSilence) {
  auto input = captured(10'000, 0, 0);
  // The new frames alone make exactly two chunks. Had the old ones been kept, two chunks would
  // still come out, but the sound at the last check would be the first old frame instead of the
  // first new one.
  const auto fresh = captured(2 * 22'050, 10'000, 1);
  input.insert(input.end(), fresh.begin(), fresh.end());
  LoopRun run = run_loop(models("ones"), input, 2 * 22'050, 1.0f);
  ASSERT_EQ(run.shared->problem(), std::nullopt);
  // The 10,000 old frames never formed a chunk: exactly two chunks, both of the new
  // generation.
  ASSERT_EQ(run.frames.size(), 2u * 22'050);
  for (const auto& f : run.frames) ASSERT_EQ(f.generation, 1u);
  // The window restarted from silence: the first stretch is all zeros.
  for (std::size_t i = 0; i < 22'050; ++i) {
    // New sound enters the window at sample 463,050, and the first stretch ends before sample
    // 460,845, so nothing of it can be in these frames yet.
    ASSERT_EQ(run.frames[i].mix_left, 0.0f) << i;
    ASSERT_EQ(run.frames[i].vocals_left, 0.0f) << i;
  }
  // The second stretch's sound starts after the crossfade with the first new frame.
  EXPECT_NEAR(run.frames[22'050 + 2'205].mix_left, fresh[0].left, 1e-9);
}

// Drives the loop with a plain C++ stand-in, so the rules of the loop show without a model.
class EchoSeparator final : public ChunkSeparator {
 public:
  // Voice and sound are equal by construction, so any difference in the output comes from the loop
  // or the sliding window.
  Result<StereoWindow> separate_chunk(const StereoWindow& window) override { return window; }
};

TEST(SeparationLoop, PlayerLevelZeroMakesEveryValueZero) {
  EngineShared shared(EngineMode::AiStandard, 0, 1, 1);
  // A level of zero must give plain zeros and not the infinities or NaN of a division by it. Three
  // chunks are sent because the first stretch is silent anyway.
  shared.spotify_level.store(0.0f);
  CaptureRing capture(kCaptureRingFrames);
  // Has room for all 66,150 frames; with less, the wait for that many would never end.
  SeparatedRing separated(100'000);
  for (const auto& f : captured(3 * 22'050, 0, 0)) ASSERT_TRUE(capture.push(f));
  std::thread thread([&] { ASSERT_TRUE(separation_loop(std::make_unique<EchoSeparator>(), capture, separated, shared, system_clock()).ok()); });
  while (separated.available() < 3 * 22'050) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  shared.stop.store(true);
  thread.join();
  while (auto f = separated.pop()) {
    ASSERT_EQ(f->mix_left, 0.0f);
    ASSERT_EQ(f->mix_right, 0.0f);
    ASSERT_EQ(f->vocals_left, 0.0f);
    ASSERT_EQ(f->vocals_right, 0.0f);
  }
}

TEST(SeparationLoop, AFullSeparatedRingDropsFrames) {
  EngineShared shared(EngineMode::AiStandard, 0, 1, 1);
  CaptureRing capture(kCaptureRingFrames);
  // 44,100 frames are offered to 1,000 slots and nobody pops meanwhile, so a loop that waited for
  // room would hang instead of dropping.
  SeparatedRing separated(1'000);
  for (const auto& f : captured(2 * 22'050, 0, 0)) ASSERT_TRUE(capture.push(f));
  std::thread thread([&] { ASSERT_TRUE(separation_loop(std::make_unique<EchoSeparator>(), capture, separated, shared, system_clock()).ok()); });
  while (capture.available() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An empty capture ring shows only that the frames were taken, so the pause gives the last chunk
  // time to be processed and pushed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  shared.stop.store(true);
  thread.join();
  EXPECT_EQ(separated.available(), 1'000u);
  EXPECT_EQ(separated.pop()->position, 0u);  // the first chunk's start, the rest dropped
}

TEST(ClassicPassThrough, ForwardsFramesWithEmptyEstimatesUntilStopped) {
  EngineShared shared(EngineMode::Classic, 0, 1, 1);
  // Classic mode has no model to wait for, so `ready` is set from construction, before any thread
  // runs.
  EXPECT_TRUE(shared.ready.load());
  CaptureRing capture(64);
  // Two slots for three frames, so the last one finds no room.
  SeparatedRing separated(2);
  ASSERT_TRUE(capture.push(CaptureFrame{0.3f, -0.2f, 17, 2}));
  ASSERT_TRUE(capture.push(CaptureFrame{0.1f, 0.1f, 18, 2}));
  ASSERT_TRUE(capture.push(CaptureFrame{0.5f, 0.5f, 19, 2}));  // the ring is full by then: dropped
  std::thread thread([&] { ASSERT_TRUE(classic_pass_through(capture, separated, shared, system_clock()).ok()); });
  while (capture.available() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  shared.stop.store(true);
  thread.join();
  EXPECT_EQ(separated.pop(), (SplitFrame{0.3f, -0.2f, 0.0f, 0.0f, 17, 2}));
  EXPECT_EQ(separated.pop(), (SplitFrame{0.1f, 0.1f, 0.0f, 0.0f, 18, 2}));
  // Popping has freed both slots, yet the third frame does not appear: it was taken from the
  // capture ring and lost, not held for later.
  EXPECT_EQ(separated.pop(), std::nullopt);
}

}  // namespace
}  // namespace lvx::audio
