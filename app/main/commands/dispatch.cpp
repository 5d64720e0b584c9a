/*
 * Finds a command by its exact name and runs it. The lookup happens on the caller's thread; a
 * known command is posted to the context's tasks, where the payload is read into arguments, the
 * body runs and its reply goes to the callback. The tables are built once, on first use, and stay
 * unchanged afterwards.
 */
#include "app/main/dispatch.h"

#include <exception>
#include <unordered_map>

#include "app/main/commands/commands.h"
#include "app/main/commands/reply.h"

namespace lvx {
namespace {

// A command whose name lies outside these lengths could be in the table and still not be found.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 22;

}  // namespace

const std::vector<const Command*>& command_table() {
  static const std::vector<const Command*> table = [] {
    std::vector<const Command*> all;
    for (const Command& c : sound_commands()) all.push_back(&c);
    for (const Command& c : party_commands()) all.push_back(&c);
    return all;
  }();
  return table;
}

const Command* find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, const Command*> by_name = [] {
    std::unordered_map<std::string_view, const Command*> map;
    // emplace keeps the first entry, so a second command of the same name would be unreachable.
    for (const Command* c : command_table()) map.emplace(c->name, c);
    return map;
  }();
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

CommandReply run_command(CommandContext& context, const Command& command, const CommandPayload& payload) {
  try {
    CommandArgs args(command.name, context);
    Status read = read_args(command.name, command.args, payload, args);
    if (!read.ok()) return fail_message(read.error().text());
    return command.body(args);
  } catch (const std::exception& e) {
    return fail_message("command " + std::string(command.name) + " failed: " + e.what());
  } catch (...) {
    return fail_message("command " + std::string(command.name) + " failed");
  }
}

bool invoke_dispatch(const std::shared_ptr<CommandContext>& context, CommandCall call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  // The task shares the context, which keeps it alive until the reply has been given.
  context->tasks().post([context, command, call = std::move(call)] {
    CommandReply reply = run_command(*context, *command, call.payload);
    if (call.reply) call.reply(std::move(reply));
  });
  return true;
}

}  // namespace lvx
