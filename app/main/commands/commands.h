#pragma once
// The command table: each command's name, its arguments in reading order and its body.
// A body is a plain blocking call; it runs on a task of its own (see dispatch.cpp) and
// answers with a reply or a failure.

#include <span>
#include <string_view>
#include <vector>

#include "app/main/commands/args.h"
#include "app/main/dispatch.h"

namespace lvx {

using CommandBody = CommandReply (*)(const CommandArgs& args);

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandBody body;
};

// The commands of each group, in the pages' order.
std::span<const Command> sound_commands();
std::span<const Command> party_commands();

// Every command; names are unique.
const std::vector<const Command*>& command_table();
// The command of exactly that name (no case folding, no trimming), or null.
const Command* find_command(std::string_view name);

// Reads the arguments and runs the body on the calling thread. Whatever the body throws
// becomes a failed call.
CommandReply run_command(CommandContext& context, const Command& command, const CommandPayload& payload);

}  // namespace lvx
