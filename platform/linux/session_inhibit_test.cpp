#include "platform/linux/session_inhibit.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

// The test bus has neither inhibit service: the request fails with a cause and nothing is
// left held, so stopping afterwards has nothing to undo.
TEST(SessionInhibit, MissingServiceIsAnErrorWithItsCause) {
  SessionInhibit awake;
  Status started = awake.start("a party is open");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().chain().front(), "the session would not stay awake");
  EXPECT_GE(started.error().chain().size(), 2u);
  EXPECT_TRUE(awake.stop().ok());
}

}  // namespace
}  // namespace lvx
