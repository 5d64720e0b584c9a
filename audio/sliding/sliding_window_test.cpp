/*
 * Tests the window's arithmetic with separators written as plain functions, so expected values can
 * be worked out by hand. Most feed chunks of one constant value and look for where the edges
 * between chunks come out; one numbers the frames to follow each through the window. The rest
 * cover the blend, refused chunks, a failing separator and clearing.
 */
#include "audio/sliding/sliding_window.h"

#include <gtest/gtest.h>

#include <functional>

namespace lvx::audio {
namespace {

constexpr std::size_t kStep = 22'050;

// Gives back what a function makes of the window; counts its runs.
class FakeSeparator final : public ChunkSeparator {
 public:
  explicit FakeSeparator(std::function<StereoWindow(const StereoWindow&, int)> make) : make_(std::move(make)) {}
  Result<StereoWindow> separate_chunk(const StereoWindow& window) override {
    // The flag stays set until a test clears it, and a failed call is not counted as a run.
    if (fail_next) return Error("the model failed");
    // The function receives the count before it is raised, so the first run is number 0.
    return make_(window, runs++);
  }
  int runs = 0;
  bool fail_next = false;

 private:
  std::function<StereoWindow(const StereoWindow&, int)> make_;
};

std::unique_ptr<FakeSeparator> identity() {
  return std::make_unique<FakeSeparator>([](const StereoWindow& w, int) { return w; });
}

std::vector<StereoFrame> constant_chunk(float value, std::size_t n = kStep) {
  return std::vector<StereoFrame>(n, StereoFrame{value, value});
}

TEST(SlidingWindow, HandsBackTheStretchFromDeepInsideTheWindow) {
  auto sliding = sliding_window_new(SlidingConfig{}, identity());
  EXPECT_EQ(sliding.config.stretch_start(), 438'795u);
  EXPECT_EQ(sliding.config.tail_start(), 460'845u);
  // Each frame carries its capture index; quad i of a call is the frame 46,304 before
  // the newest, plus i.
  for (int call = 0; call < 25; ++call) {
    // Twenty-five calls bring in 551,250 frames, more than the window's 485,100, so the oldest
    // sound is also pushed out.
    std::vector<StereoFrame> chunk(kStep);
    for (std::size_t i = 0; i < kStep; ++i) {
      // A float holds whole numbers exactly up to 16,777,216, so these indices can be compared
      // without tolerance. The negated right side exposes swapped channels.
      const float index = static_cast<float>(call * kStep + i);
      chunk[i] = {index, -index};
    }
    auto quads = slide_chunk(sliding, chunk);
    ASSERT_TRUE(quads.ok());
    const long long newest = static_cast<long long>(call) * kStep + kStep - 1;
    for (std::size_t i : {std::size_t{0}, std::size_t{2'205}, kStep - 1}) {
      // In the second call the newest index is 44,099, so quad 2,205 is frame 0 and the quads
      // before it fall on the initial silence.
      const long long want = newest - 46'304 + static_cast<long long>(i);
      EXPECT_EQ((*quads)[i].mix_left, want >= 0 ? static_cast<float>(want) : 0.0f) << call << " " << i;
      EXPECT_EQ((*quads)[i].mix_right, want >= 0 ? -static_cast<float>(want) : 0.0f);
    }
  }
}

TEST(SlidingWindow, ConstantChunksThroughAnIdentityModel) {
  auto sliding = sliding_window_new(SlidingConfig{}, identity());
  auto first = slide_chunk(sliding, constant_chunk(1.0f));
  auto second = slide_chunk(sliding, constant_chunk(2.0f));
  auto third = slide_chunk(sliding, constant_chunk(3.0f));
  ASSERT_TRUE(first.ok() && second.ok() && third.ok());
  for (std::size_t i = 0; i < kStep; ++i) {
    const SplitQuad a = (*first)[i], b = (*second)[i], c = (*third)[i];
    ASSERT_EQ(a.mix_left, 0.0f);
    ASSERT_EQ(a.vocals_left, 0.0f);
    // The second stretch opens 2,205 frames before the first captured one, so the edges lie at
    // 2,205 and not at 0.
    const float b_want = i < 2'205 ? 0.0f : 1.0f;
    ASSERT_EQ(b.mix_left, b_want) << i;
    ASSERT_EQ(b.mix_right, b_want) << i;
    const float mix_want = i < 2'205 ? 1.0f : 2.0f;
    ASSERT_EQ(c.mix_left, mix_want) << i;
    ASSERT_FLOAT_EQ(c.vocals_left, mix_want) << i;  // the tail (1) blended into the new estimate (1)
    ASSERT_FLOAT_EQ(c.vocals_right, mix_want) << i;
  }
  // The second call's blend ran from the zeros of the first run's tail into 0.
  EXPECT_EQ((*second)[0].vocals_left, 0.0f);
}

TEST(SlidingWindow, CrossfadeMovesLinearlyFromTheOldEstimateToTheNew) {
  const float a = 0.8f, b = -0.4f;
  auto sliding = sliding_window_new(SlidingConfig{}, std::make_unique<FakeSeparator>([&](const StereoWindow& w, int run) {
                                      // The first run fills the tail with `a`, and later runs
                                      // answer `b`, so the second call blends purely from one to
                                      // the other.
                                      const float v = run == 0 ? a : b;
                                      return StereoWindow{std::vector<float>(w.left.size(), v),
                                                          std::vector<float>(w.right.size(), v)};
                                    }));
  ASSERT_TRUE(slide_chunk(sliding, constant_chunk(0.1f)).ok());
  auto quads = slide_chunk(sliding, constant_chunk(0.1f));
  ASSERT_TRUE(quads.ok());
  EXPECT_NEAR((*quads)[0].vocals_left, a + (b - a) * (0.5f / 2'205), 1e-6);
  // Frame 1,102 is the exact middle: 1,102.5 / 2,205 is 0.5, which gives 0.2, halfway from 0.8 to
  // -0.4.
  EXPECT_NEAR((*quads)[1'102].vocals_right, a + (b - a) * (1'102.5f / 2'205), 1e-6);
  EXPECT_NEAR((*quads)[2'204].vocals_left, a + (b - a) * (2'204.5f / 2'205), 1e-6);
  for (std::size_t i = 2'205; i < kStep; ++i) ASSERT_EQ((*quads)[i].vocals_left, b) << i;
}

TEST(SlidingWindow, RefusesAChunkOfTheWrongSizeAndLeavesTheWindowAlone) {
  auto sliding = sliding_window_new(SlidingConfig{}, identity());
  ASSERT_TRUE(slide_chunk(sliding, constant_chunk(1.0f)).ok());
  const StereoWindow before = sliding.window;
  // One frame too few and one too many, the closest sizes that must be refused before anything is
  // shifted.
  for (std::size_t n : {kStep - 1, kStep + 1}) {
    auto result = slide_chunk(sliding, constant_chunk(5.0f, n));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "expected 22050 samples");
  }
  EXPECT_EQ(sliding.window.left, before.left);
  EXPECT_EQ(sliding.window.right, before.right);
}

TEST(SlidingWindow, SeparatorFailureLeavesTheWindowShiftedAndTheTailsAsTheyWere) {
  auto fake = identity();
  // Taken before ownership moves into the window; it stays valid as long as `sliding` lives.
  FakeSeparator* raw = fake.get();
  auto sliding = sliding_window_new(SlidingConfig{}, std::move(fake));
  ASSERT_TRUE(slide_chunk(sliding, constant_chunk(1.0f)).ok());
  // After one call the tail is still silent, because the sound starts at sample 463,050, just
  // where the tail's source ends. The second call fills it with ones, so a cleared tail would be
  // noticed.
  ASSERT_TRUE(slide_chunk(sliding, constant_chunk(1.0f)).ok());
  const StereoWindow tail = sliding.tail;
  raw->fail_next = true;
  auto failed = slide_chunk(sliding, constant_chunk(7.0f));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "the model failed");
  // The refused chunk is already in the window, so sending it again would put it in twice.
  EXPECT_EQ(sliding.window.left.back(), 7.0f);
  EXPECT_EQ(sliding.tail.left, tail.left);
}

TEST(SlidingWindow, ClearingGivesTheBehaviourOfANewWindow) {
  auto used = sliding_window_new(SlidingConfig{}, identity());
  for (float v : {0.3f, 0.6f, 0.9f}) ASSERT_TRUE(slide_chunk(used, constant_chunk(v)).ok());
  clear_sliding_window(used);
  auto fresh = sliding_window_new(SlidingConfig{}, identity());
  // A leftover tail would show in the first call's opening voice values, and leftover sound in the
  // stretches. By the third call the stretch holds only new sound.
  for (float v : {0.2f, 0.4f, 0.5f}) {
    auto a = slide_chunk(used, constant_chunk(v));
    auto b = slide_chunk(fresh, constant_chunk(v));
    ASSERT_TRUE(a.ok() && b.ok());
    for (std::size_t i = 0; i < kStep; ++i) {
      ASSERT_EQ((*a)[i].mix_left, (*b)[i].mix_left);
      ASSERT_EQ((*a)[i].vocals_left, (*b)[i].vocals_left);
      ASSERT_EQ((*a)[i].vocals_right, (*b)[i].vocals_right);
    }
  }
}

}  // namespace
}  // namespace lvx::audio
