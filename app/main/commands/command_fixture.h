#pragma once
// For the commands' tests: a party host on the rig, registered with a command context over
// a recording application, and two ways to call: on the test's thread, or through the
// dispatcher with the reply awaited.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "app/main/commands/commands.h"
#include "app/main/commands/recording_app.h"
#include "app/main/dispatch.h"
#include "common/json.h"
#include "tests/support/host/host_rig.h"

namespace lvx {

inline void PrintTo(const CommandReply& reply, std::ostream* out) {
  *out << (reply.ok ? "ok " : "failed ") << reply.json;
}

}  // namespace lvx

namespace lvx::testing {

inline constexpr auto kReplyWait = std::chrono::seconds(20);

// Runs the named command on the test's thread.
inline CommandReply call_command(CommandContext& context, std::string_view name, std::string payload = "{}") {
  const Command* command = find_command(name);
  if (command == nullptr) {
    ADD_FAILURE() << "no command " << name;
    return {};
  }
  return run_command(context, *command, CommandPayload(std::move(payload)));
}

struct CommandFixture : ::testing::Test {
  // Destroyed in reverse: the context (and its share of the host) before the rig.
  HostRig rig;
  RecordingApp app;
  std::shared_ptr<CommandContext> context;
  Host* host = nullptr;

  explicit CommandFixture(TaskPoolOptions tasks = {}) : context(std::make_shared<CommandContext>(app, tasks)) {}

  void SetUp() override {
    host = rig.make().get();
    context->register_host(rig.host);
  }

  CommandReply call(std::string_view name, std::string payload = "{}") {
    return call_command(*context, name, std::move(payload));
  }

  // Through the dispatcher; the future holds the reply.
  std::future<CommandReply> send(std::string name, std::string payload = "{}") {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    std::future<CommandReply> reply = promise->get_future();
    const bool taken = invoke_dispatch(
        context, CommandCall{std::move(name), CommandPayload(std::move(payload)),
                             [promise](CommandReply r) { promise->set_value(std::move(r)); }});
    if (!taken) promise->set_value(CommandReply{false, "not taken"});
    return reply;
  }
};

// The reply, or a failed one after a long wait (a test that hangs says so).
inline CommandReply await(std::future<CommandReply>& reply) {
  if (reply.wait_for(kReplyWait) != std::future_status::ready) return CommandReply{false, "no reply"};
  return reply.get();
}

// The reply of a call that succeeded.
inline CommandReply ok(std::string json) { return CommandReply{true, std::move(json)}; }
// The failure with a message text.
inline CommandReply failed(std::string_view text) {
  return CommandReply{false, json::compact_text(std::string(text))};
}

}  // namespace lvx::testing
