// The commands of the line, the stage show, the doors, wishes, photos and parties.

#include <string>

#include "app/doors/doors.h"
#include "app/doors/photos.h"
#include "app/doors/recaps.h"
#include "app/host/games.h"
#include "app/host/host.h"
#include "app/host/party.h"
#include "app/main/commands/commands.h"
#include "app/main/commands/reply.h"
#include "app/records/replies.h"
#include "app/show/show.h"
#include "app/wishes/wishes.h"
#include "common/http.h"

namespace lvx {
namespace {

// A local folder as the file manager takes it: each part of the path percent-encoded.
std::string file_uri(const std::filesystem::path& folder) {
  std::string uri = "file://";
  // A relative folder is first made absolute, as a file URI has no working directory to start
  // from.
  for (const auto& part : std::filesystem::absolute(folder)) {
    if (part == "/") continue;
    uri += '/';
    // Encoding part by part keeps the slashes between the parts as they are; encoding the whole
    // path at once could turn them into %2F.
    uri += percent_encode(part.native());
  }
  return uri;
}

CommandReply sing_now_command(const CommandArgs& args) {
  // A problem comes back as a value and becomes a failed reply; no problem means null.
  MaybeProblem problem = sing_now(args.host(), args.text("singer"), args.record<Wish>("song"));
  return problem ? fail_problem(*problem) : reply_null();
}

CommandReply line_add(const CommandArgs& args) {
  // The line's own answer is the reply, so the page learns whether the wish was taken.
  return reply_bool(args.host().line_state->line_add(args.text("singer"), std::nullopt, args.record<Wish>("song")));
}

CommandReply line_remove(const CommandArgs& args) {
  // The reply is null whatever the line did with the id, so the page cannot tell from it whether
  // an entry was removed.
  args.host().line_state->line_remove(args.u64("id"));
  return reply_null();
}

CommandReply line_move(const CommandArgs& args) {
  // The table declares `place` as Size, and the body still asks for it with u64; the same goes for
  // the winner of wheel_spin.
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
  // A rival that is missing or null arrives here as an empty optional, not as an error.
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

CommandReply open_doors_command(const CommandArgs& args) {
  std::optional<DoorProblem> problem =
      open_doors(args.host(), args.text("name"), args.record<HouseRules>("rules"));
  // Door problems have their own form of failure, apart from the one sing_now uses.
  return problem ? fail_door(*problem) : reply_null();
}

CommandReply close_doors_command(const CommandArgs& args) {
  close_doors(args.host());
  return reply_null();
}

CommandReply set_house_rules_command(const CommandArgs& args) {
  set_house_rules(args.host(), args.record<HouseRules>("rules"));
  return reply_null();
}

CommandReply wish_approve_command(const CommandArgs& args) {
  return reply_bool(wish_approve(args.host(), args.u64("id")));
}

CommandReply wish_decline_command(const CommandArgs& args) {
  wish_decline(args.host(), args.u64("id"));
  return reply_null();
}

CommandReply guest_remove_command(const CommandArgs& args) {
  // Guest and photo ids are U32, unlike the ids of wishes and line entries, so 4294967296 is
  // already refused while the arguments are read.
  guest_remove(args.host(), args.u32("id"));
  return reply_null();
}

CommandReply photo(const CommandArgs& args) {
  // The party leads to a folder and the id to a file in it. Either step can fail, and its error is
  // the reply; the next step then does not run.
  Result<std::filesystem::path> folder = photo_folder(args.host(), args.u64("party"));
  if (!folder.ok()) return fail_error(folder.error());
  Result<std::string> bytes = read_photo_file(folder.value(), args.u32("id"));
  if (!bytes.ok()) return fail_error(bytes.error());
  // The picture travels inside the reply as a data URL, so the page needs no access to the folder.
  return reply_string(photo_data_url(bytes.value()));
}

CommandReply photo_remove_command(const CommandArgs& args) {
  photo_remove(args.host(), args.u32("id"));
  return reply_null();
}

CommandReply photos_open(const CommandArgs& args) {
  Host& host = args.host();
  Result<std::filesystem::path> folder = photo_folder(host, args.u64("party"));
  if (!folder.ok()) return fail_error(folder.error());
  // The launcher takes a URI, not a path. Its failure is reported to the page like that of a
  // missing folder.
  Status opened = host.platform.launcher.open_uri(file_uri(folder.value()));
  return opened.ok() ? reply_null() : fail_error(opened.error());
}

CommandReply past_parties(const CommandArgs& args) { return reply_json(write_past_parties(past_party_rows(args.host()))); }

CommandReply recap_show_command(const CommandArgs& args) {
  recap_show(args.host(), args.u64("opened"));
  return reply_null();
}

CommandReply recap_hide_command(const CommandArgs& args) {
  recap_hide(args.host());
  return reply_null();
}

// The list is built on the first call and never changed. That matters beyond this function: the
// dispatcher keeps pointers to these entries and views of their names, which a growing vector
// would leave dangling.
const std::vector<Command>& table() {
  using K = ArgKind;
  // A row holds the name, the arguments in reading order and the body. The payload keys must match
  // the pages' bridge in name and order. Key and kind must also fit what the body asks for: a body
  // that calls text("id") on a U64 throws ArgumentMisuse, which the page sees as a failed command.
  // A name needs 4 to 22 bytes to be found.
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
      {"open_doors", {kHostArg, {"name", K::Text}, {"rules", K::HouseRules}}, open_doors_command},
      {"close_doors", {kHostArg}, close_doors_command},
      {"set_house_rules", {kHostArg, {"rules", K::HouseRules}}, set_house_rules_command},
      {"wish_approve", {kHostArg, {"id", K::U64}}, wish_approve_command},
      {"wish_decline", {kHostArg, {"id", K::U64}}, wish_decline_command},
      {"guest_remove", {kHostArg, {"id", K::U32}}, guest_remove_command},
      {"photo", {kHostArg, {"party", K::U64}, {"id", K::U32}}, photo},
      {"photo_remove", {kHostArg, {"id", K::U32}}, photo_remove_command},
      {"photos_open", {kHostArg, {"party", K::U64}}, photos_open},
      {"past_parties", {kHostArg}, past_parties},
      {"recap_show", {kHostArg, {"opened", K::U64}}, recap_show_command},
      {"recap_hide", {kHostArg}, recap_hide_command},
  };
  return commands;
}

}  // namespace

// The span points into the static list, so it stays valid after the call.
std::span<const Command> party_commands() { return table(); }

}  // namespace lvx
