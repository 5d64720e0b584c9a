/*
 * Pins down how sound problems are worded, wrapped and reported, and how the shared engine state
 * starts out. The problem tests send a kind through an Error and back. The EngineShared tests
 * check the starting values and that the first report stays, with one thread and with four racing.
 * The last test gives run_engine_thread bodies that succeed, fail or throw, and reads the outcome
 * from the shared problem and stop flag.
 */
#include "audio/engine/engine_shared.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lvx::audio {
namespace {

TEST(ProblemKind, ShowsTheTextsOfTheClosedSet) {
  const std::pair<ProblemKind, const char*> cases[] = {
      {ProblemKind::spotify_closed(), "Spotify is not running"},
      {ProblemKind::ai_missing(), "the AI model is not installed"},
      {ProblemKind::ai_too_slow(), "the AI can't keep up on this computer"},
      {ProblemKind::feedback(), "the microphone hears the speakers"},
      {ProblemKind::mic_gone(), "the microphone is gone or switched off"},
      {ProblemKind::other("any text: as is"), "any text: as is"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(problem_text(kind), text);
}

TEST(ProblemKind, IsFoundAgainUnderAddedContext) {
  Error wrapped = problem_error(ProblemKind::mic_gone()).with_context("could not start the microphone");
  EXPECT_EQ(problem_from_error(wrapped), ProblemKind::mic_gone());

  // No payload here, so the whole chain becomes the text, outermost context first.
  Error plain = Error("no such device").with_context("could not open the output");
  EXPECT_EQ(problem_from_error(plain), ProblemKind::other("could not open the output: no such device"));
}

TEST(EngineShared, StartsReadyOnlyInClassicModeAndClampsLevels) {
  EngineShared ai(EngineMode::AiStandard, 1.5f, -2.0f, 0.25f);
  EXPECT_FALSE(ai.ready.load());
  EXPECT_EQ(ai.vocals.load(), 1.0f);
  EXPECT_EQ(ai.music_level.load(), 0.0f);
  EXPECT_EQ(ai.master.load(), 0.25f);
  // NaN fails every ordering test, so a clamp built on plain comparisons can let it through; it
  // must come out as 0.
  EngineShared classic(EngineMode::Classic, std::nanf(""), 0.5f, 1.0f);
  EXPECT_TRUE(classic.ready.load());
  EXPECT_EQ(classic.vocals.load(), 0.0f);
}

TEST(EngineShared, FirstProblemWinsAndEveryReportStops) {
  EngineShared shared(EngineMode::AiStandard, 0, 1, 1);
  set_engine_problem(shared, ProblemKind::ai_missing());
  // The later report must leave the first problem in place.
  set_engine_problem(shared, ProblemKind::ai_too_slow());
  EXPECT_EQ(shared.problem(), ProblemKind::ai_missing());
  EXPECT_TRUE(shared.stop.load());
}

TEST(EngineShared, RacingReportersLeaveExactlyOneOfTheirProblems) {
  for (int round = 0; round < 50; ++round) {
    EngineShared shared(EngineMode::AiStandard, 0, 1, 1);
    // The threads spin on this flag so that their reports land close together; fifty rounds give a
    // race more chances to show.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        set_engine_problem(shared, ProblemKind::other("thread " + std::to_string(t)));
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    auto problem = shared.problem();
    ASSERT_TRUE(problem.has_value());
    // Searching back from position 0 can match only at the start, so a result of 0 means the text
    // begins with this prefix, whichever thread won.
    EXPECT_EQ(problem->text.rfind("thread ", 0), 0u);
    EXPECT_TRUE(shared.stop.load());
  }
}

TEST(RunEngineThread, TurnsFailuresIntoTheEnginesProblem) {
  auto no_com = [] { return ok_status(); };
  struct Case {
    const char* name;
    std::function<Status()> body;
    std::function<Status()> start_com;
    std::optional<ProblemKind> expected;
  };
  const Case cases[] = {
      {"success reports nothing", [] { return ok_status(); }, no_com, std::nullopt},
      {"a kind stays itself",
       [] { return Status(problem_error(ProblemKind::ai_missing()).with_context("loading")); }, no_com,
       ProblemKind::ai_missing()},
      {"a plain error shows its chain",
       [] { return Status(Error("the runtime said no").with_context("could not load the AI model")); },
       no_com, ProblemKind::other("could not load the AI model: the runtime said no")},
      {"a thrown fault is a panic", []() -> Status { throw std::runtime_error("boom"); }, no_com,
       ProblemKind::other("the sound engine panicked")},
      {"COM failure skips the body", []() -> Status { ADD_FAILURE() << "body ran"; return {}; },
       [] { return Status(Error("0x80004005").with_context("could not start COM")); },
       ProblemKind::other("could not start COM: 0x80004005")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh state for each case, since a problem once set would stay and hide the next case's.
    auto shared = std::make_shared<EngineShared>(EngineMode::AiStandard, 0, 1, 1);
    run_engine_thread(shared, c.body, c.start_com);
    EXPECT_EQ(shared->problem(), c.expected);
    // A body that ends well must leave stop unset, while a failure has to set it.
    EXPECT_EQ(shared->stop.load(), c.expected.has_value());
    // A reference still held after the return would keep the state alive past its owner.
    EXPECT_EQ(shared.use_count(), 1);
  }
}

}  // namespace
}  // namespace lvx::audio
