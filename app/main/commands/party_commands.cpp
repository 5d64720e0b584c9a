// The commands of the line, the stage show, the doors, wishes, photos and parties.

#include "app/host/games.h"
#include "app/host/host.h"
#include "app/host/party.h"
#include "app/main/commands/commands.h"
#include "app/main/commands/reply.h"
#include "app/show/show.h"

namespace lvx {
namespace {

CommandReply sing_now_command(const CommandArgs& args) {
  MaybeProblem problem = sing_now(args.host(), args.text("singer"), args.record<Wish>("song"));
  return problem ? fail_problem(*problem) : reply_null();
}

CommandReply line_add(const CommandArgs& args) {
  return reply_bool(args.host().line_state->line_add(args.text("singer"), std::nullopt, args.record<Wish>("song")));
}

CommandReply line_remove(const CommandArgs& args) {
  args.host().line_state->line_remove(args.u64("id"));
  return reply_null();
}

CommandReply line_move(const CommandArgs& args) {
  args.host().line_state->line_move(args.u64("id"), args.u64("place"));
  return reply_null();
}

CommandReply line_next_command(const CommandArgs& args) {
  line_next(args.host());
  return reply_null();
}

CommandReply line_pass(const CommandArgs& args) {
  Host& host = args.host();
  // The settings lock is let go before the line's is taken.
  const ShowRules rules = rules_from_settings(settings_copy(host));
  host.line_state->line_pass(rules);
  return reply_null();
}

CommandReply line_wait(const CommandArgs& args) {
  args.host().line_state->line_wait();
  return reply_null();
}

CommandReply line_battle(const CommandArgs& args) {
  args.host().line_state->line_battle(args.u64("id"), args.optional_text("rival"));
  return reply_null();
}

CommandReply wheel_away_command(const CommandArgs& args) {
  wheel_away(args.host());
  return reply_null();
}

CommandReply wheel_spin_command(const CommandArgs& args) {
  return reply_bool(wheel_spin(args.host(), args.texts("slices"), args.u64("winner")));
}

CommandReply hide_words_command(const CommandArgs& args) {
  return reply_bool(hide_words(args.host(), args.record<Gap>("gap")));
}

CommandReply show_words_command(const CommandArgs& args) {
  show_words(args.host());
  return reply_null();
}

const std::vector<Command>& table() {
  using K = ArgKind;
  static const std::vector<Command> commands = {
      {"sing_now", {kHostArg, {"singer", K::Text}, {"song", K::Wish}}, sing_now_command},
      {"line_add", {kHostArg, {"singer", K::Text}, {"song", K::Wish}}, line_add},
      {"line_remove", {kHostArg, {"id", K::U64}}, line_remove},
      {"line_move", {kHostArg, {"id", K::U64}, {"place", K::Size}}, line_move},
      {"line_next", {kHostArg}, line_next_command},
      {"line_pass", {kHostArg}, line_pass},
      {"line_wait", {kHostArg}, line_wait},
      {"line_battle", {kHostArg, {"id", K::U64}, {"rival", K::OptionalText}}, line_battle},
      {"wheel_spin", {kHostArg, {"slices", K::Texts}, {"winner", K::Size}}, wheel_spin_command},
      {"wheel_away", {kHostArg}, wheel_away_command},
      {"hide_words", {kHostArg, {"gap", K::Gap}}, hide_words_command},
      {"show_words", {kHostArg}, show_words_command},
  };
  return commands;
}

}  // namespace

std::span<const Command> party_commands() { return table(); }

}  // namespace lvx
