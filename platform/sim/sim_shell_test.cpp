/*
 * Checks how events are written into page script and how page calls are routed to the command
 * handler. The routing test configures one window with a list of allowed commands and a handler
 * that answers only some of them, then compares replies.
 */
#include "platform/sim/sim_shell.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

TEST(EventDeliveryScript, CarriesThePayloadAsAStringThePageParses) {
  // A payload that would break out of a plain expression stays inside the string.
  EXPECT_EQ(event_delivery_script("view", R"({"a":"\"); alert(1); (\""})"),
            R"(window.lvxBridge?.deliverText("view", "{\"a\":\"\\\"); alert(1); (\\\"\"}");)");
  // A payload that is itself a JSON string keeps its own quotes, escaped inside the outer ones.
  EXPECT_EQ(event_delivery_script("reaction", "\"clap\""),
            R"(window.lvxBridge?.deliverText("reaction", "\"clap\"");)");
}

TEST(SimShell, RefusesWhatTheWindowMayNotCallAndWhatNobodyAnswers) {
  ShellConfig config;
  config.windows.push_back({"main", "index.html", "Main", 100, 100, {}, {}, true});
  config.commands_by_window["main"] = {"known", "unhandled"};
  config.on_call = [](WindowShell&, PageCall call) {
    // Returning false says that the command was not handled.
    if (call.command != "known") return false;
    call.reply({true, "1"});
    return true;
  };
  SimShell shell(config);
  ASSERT_TRUE(shell.start().ok());
  EXPECT_EQ(shell.invoke("main", "known"), (PageReply{true, "1"}));
  // Three causes share one message: an allowed command the handler declines, a command missing
  // from the window's list, and a window with no list.
  EXPECT_EQ(shell.invoke("main", "unhandled"), (PageReply{false, "\"Command unhandled not found\""}));
  EXPECT_EQ(shell.invoke("main", "other"), (PageReply{false, "\"Command other not found\""}));
  EXPECT_EQ(shell.invoke("stage", "known"), (PageReply{false, "\"Command known not found\""}));
}

}  // namespace
}  // namespace lvx
