/*
 * Exercises the error chain, the typed payload and the early-return macros through small functions
 * that fail for numbers below one. The last test follows an error with several causes into the log
 * and reads it back from a capture.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace lvx {
namespace {

enum class Kind { busy, gone };

Result<int> parse_positive(int v) {
  // Both returns rely on Result's implicit constructors, one from Error and one from the value.
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure the macro returns from doubled itself, so the multiplication is never reached with
  // a missing value.
  LVX_TRY_ASSIGN(int x, parse_positive(v));
  return x * 2;
}

Status check(int v) {
  LVX_TRY(parse_positive(v));
  return {};
}

TEST(Error, ChainPrintsOutermostFirstAndAcceptsTrailingColons) {
  Error e = Error("permission denied").with_context("could not open the file:").with_context("could not save the settings: ");
  EXPECT_EQ(e.text(), "could not save the settings: could not open the file: permission denied");
  EXPECT_EQ(e.root(), "permission denied");
  EXPECT_EQ(e.chain().size(), 3u);
}

TEST(Error, PayloadSurvivesAddedContexts) {
  Error e = Error("no device").with_payload(Kind::gone).with_context("could not start");
  ASSERT_NE(e.payload<Kind>(), nullptr);
  EXPECT_EQ(*e.payload<Kind>(), Kind::gone);
  // Asking for another type than the stored one gives null, as does an error without a payload.
  EXPECT_EQ(e.payload<int>(), nullptr);
  EXPECT_EQ(Error("plain").payload<Kind>(), nullptr);
}

TEST(Result, TryMacrosPassValuesAndErrorsThrough) {
  EXPECT_EQ(doubled(4).value(), 8);
  Result<int> bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "not positive");
  EXPECT_TRUE(check(1).ok());
  // The temporary Status picks the rvalue with_context, which puts "checking" in front of the
  // existing message.
  EXPECT_EQ(check(0).with_context("checking").error().text(), "checking: not positive");
  EXPECT_EQ(doubled(-1).value_or(7), 7);
}

TEST(Log, FailureIsOneLineWithItsCauses) {
  LogCapture capture;
  log_failure("could not save the party: ", Error("disk full").with_context("could not write"));
  log_line("plain line");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"could not save the party: could not write: disk full", "plain line"}));
}

}  // namespace
}  // namespace lvx
