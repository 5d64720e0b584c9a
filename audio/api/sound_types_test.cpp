/*
 * Checks that a problem kind can be read back from an error after context was added, and that an
 * error without a kind becomes Other.
 */
#include "audio/api/sound_types.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

TEST(ProblemFromError, FindsTheKindUnderAddedContexts) {
  Error error = problem_kind_error(ProblemKind::of(ProblemKind::Code::MicGone))
                    .with_context("could not start the microphone");
  EXPECT_EQ(problem_from_error(error), ProblemKind::of(ProblemKind::Code::MicGone));
  EXPECT_EQ(error.text(), "could not start the microphone: the microphone is gone or switched off");
}

TEST(ProblemFromError, AnyOtherErrorBecomesOtherWithItsWholeChain) {
  // No payload here, so the text with its context is all that is kept.
  Error error = Error("no such device").with_context("could not open the output");
  EXPECT_EQ(problem_from_error(error), ProblemKind::other("could not open the output: no such device"));
}

}  // namespace
}  // namespace lvx
