// The commands of sound, settings, devices, Spotify, lyrics, updates and the windows.

#include <algorithm>
#include <limits>

#include "app/host/host.h"
#include "app/host/party.h"
#include "app/host/player.h"
#include "app/host/sound.h"
#include "app/host/view.h"
#include "app/main/commands/commands.h"
#include "app/main/commands/lyrics_reply.h"
#include "app/main/commands/reply.h"
#include "app/records/replies.h"
#include "app/records/settings.h"
#include "app/records/view_json.h"
#include "app/search/search.h"

namespace lvx {
namespace {

// A command without a `host` argument that still needs the platform behind it.
std::shared_ptr<Host> registered_host(const CommandArgs& args) { return args.context().host(); }

// The failure of commands that declare no host argument and find none registered when they run.
constexpr std::string_view kNotSetUp = "the program is not set up yet";
constexpr std::string_view kNoAccount = "there is no Spotify account in this program";

CommandReply view(const CommandArgs& args) { return reply_json(write_view(host_view(args.host()))); }

// Without a watcher a null pointer goes to lyrics_reply, which then decides the reply, so this is
// not a failure here.
CommandReply lyrics(const CommandArgs& args) {
  const NowPlayingWatcher* watcher = args.host().watcher.get();
  return lyrics_reply(watcher ? watcher->snapshot().lyrics : nullptr);
}

// Its table row has no host argument, so it asks the context itself and answers with a message
// when set-up has not registered a host. The local shared pointer keeps the host alive until the
// listing is done.
CommandReply devices(const CommandArgs& args) {
  std::shared_ptr<Host> host = registered_host(args);
  if (!host) return fail_message(kNotSetUp);
  Result<DeviceLists> lists = list_devices(host->platform, host->services.sound);
  if (!lists.ok()) return fail_error(lists.error());
  return reply_json(write_devices(Devices{std::move(lists->outputs), std::move(lists->microphones)}));
}

// start_update_look returns nothing, so null tells the page that the look was asked for, not how
// it went. The same holds for update_install.
CommandReply update_look(const CommandArgs& args) {
  args.app().start_update_look();
  return reply_null();
}

CommandReply update_install(const CommandArgs& args) {
  args.app().start_update_install();
  return reply_null();
}

CommandReply spotify_page(const CommandArgs& args) {
  std::shared_ptr<Host> host = registered_host(args);
  if (!host) return fail_message(kNotSetUp);
  // The address comes from the context and never from the page, whose call carries no arguments.
  Status opened = host->platform.launcher.open_uri(args.context().spotify_dashboard);
  return opened.ok() ? reply_null() : fail_error(opened.error());
}

CommandReply set_mode_command(const CommandArgs& args) {
  set_mode(args.host(), args.record<VocalMode>("mode"));
  return reply_null();
}

CommandReply set_muted(const CommandArgs& args) {
  Host& host = args.host();
  // Stored before the two calls below: they receive only the host, so the new value has to be
  // there already.
  host.muted.store(args.flag("muted"));
  apply_levels(host);
  // At once, rather than at the view publisher's next round.
  sync_spotify_mute(host);
  return reply_null();
}

CommandReply set_mic_command(const CommandArgs& args) {
  set_mic(args.host(), args.flag("on"));
  return reply_null();
}

CommandReply change_settings_command(const CommandArgs& args) {
  Host& host = args.host();
  const json::Value& patch = args.object("patch");
  // Kept to compare with the stored scale after the change. Testing the result, rather than
  // looking for the key in the patch, means that a patch which sets the same scale again does not
  // refit the window.
  const float scale_before = settings_copy(host).uiScale;
  // The patch is merged into the settings handed to the callback, not into the copy read above, so
  // the merge does not rest on that earlier reading.
  Status changed = change_settings(host, [&](const Settings& current) { return merge_settings_patch(current, patch); });
  if (!changed.ok()) return fail_error(changed.error());
  if (settings_copy(host).uiScale == scale_before) return reply_null();
  // The settings stay changed when only the window could not follow.
  Status fitted = args.app().fit_main_window();
  return fitted.ok() ? reply_null() : fail_error(fitted.error());
}

// Borrowed from the services, and null when the program has no account. Each caller checks for
// that before using it.
SpotifyAccount* account_of(Host& host) { return host.services.account.get(); }

CommandReply spotify_sign_in(const CommandArgs& args) {
  SpotifyAccount* account = account_of(args.host());
  // A problem object rather than a bare message, so the page meets one shape for the failures of
  // signing in.
  if (!account) return fail_problem(Problem::other(std::string(kNoAccount)));
  const std::optional<std::string>& client_id = args.optional_text("clientId");
  // A missing clientId is passed on as no value, not as empty text. The view points into
  // client_id, which outlives the call.
  Status signed_in = account->sign_in(client_id ? std::optional<std::string_view>(*client_id) : std::nullopt);
  return signed_in.ok() ? reply_null() : fail_spotify(signed_in.error());
}

// Each command runs as its own task, so this can arrive while a sign-in is still blocking another
// one. Without a client there is nothing to cancel and the reply is null all the same.
CommandReply spotify_cancel_sign_in(const CommandArgs& args) {
  if (auto& client = args.host().spotify_client) client->cancel_sign_in();
  return reply_null();
}

CommandReply spotify_sign_out(const CommandArgs& args) {
  SpotifyAccount* account = account_of(args.host());
  if (!account) return reply_null();  // nothing stored, nothing to forget
  Status out = account->sign_out();
  return out.ok() ? reply_null() : fail_spotify(out.error());
}

CommandReply spotify_has_client_id(const CommandArgs& args) {
  SpotifyAccount* account = account_of(args.host());
  // No account counts as no Client ID; the null check has to stay on the left, since it guards the
  // call.
  return reply_bool(account != nullptr && account->has_client_id());
}

CommandReply playlists(const CommandArgs& args) {
  Result<std::vector<Playlist>> lists = args.host().spotify_client->web_playlists();
  if (!lists.ok()) return fail_spotify(lists.error());
  return reply_json(write_playlists(lists.value()));
}

CommandReply search(const CommandArgs& args) {
  Result<std::vector<SongHit>> hits = search_songs(args.host(), args.text("words"));
  if (!hits.ok()) return fail_spotify(hits.error());
  return reply_json(write_search_hits(hits.value()));
}

CommandReply playlist_songs(const CommandArgs& args) {
  Host& host = args.host();
  Result<PlaylistPage> page = host.spotify_client->web_playlist_tracks(args.text("id"), args.u64("page"));
  if (!page.ok()) return fail_spotify(page.error());
  return reply_json(write_playlist_songs(playlist_song_hits(*host.lyrics_cache, page->songs), page->more));
}

CommandReply tune_command(const CommandArgs& args) {
  tune(args.host(), args.record<TuningPatch>("patch"));
  return reply_null();
}

CommandReply seek_command(const CommandArgs& args) {
  // Positions past the signed range cannot be in any song; they stay the largest one.
  const std::uint64_t position = args.u64("positionMs");
  // The smaller value is picked while both are unsigned, and only then converted. 90000 passes
  // unchanged; 9223372036854775808, one past the signed range, becomes 9223372036854775807 instead
  // of a negative position.
  const auto ms = static_cast<std::int64_t>(
      std::min<std::uint64_t>(position, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  // Here a value means failure, the reverse of the Status results around it.
  MaybeProblem problem = seek(args.host(), ms);
  return problem ? fail_problem(*problem) : reply_null();
}

CommandReply play_jingle(const CommandArgs& args) {
  Status played = args.host().board->play(args.record<Jingle>("jingle"));
  return played.ok() ? reply_null() : fail_error(played.error());
}

CommandReply hush_board(const CommandArgs& args) {
  args.host().board->hush();
  return reply_null();
}

// The missing account is given as a Spotify error, so set_playing can hand it to fail_spotify just
// like a failure of the web call.
Status resume(Host& host) {
  SpotifyAccount* account = account_of(host);
  if (!account) return spotify_error(SpotifyError::of(SpotifyError::Code::NotSignedIn));
  return account->web_resume();
}

CommandReply set_playing(const CommandArgs& args) {
  Host& host = args.host();
  const bool playing = args.flag("playing");
  // The player's own media session first: it needs no account.
  if (spotify_transport(host, playing ? MediaCommand::Play : MediaCommand::Pause, 0)) return reply_null();
  // Reached only when the media session did not take the command. Resuming goes through the
  // account and pausing through the client.
  Status done = playing ? resume(host) : host.spotify_client->web_pause();
  return done.ok() ? reply_null() : fail_spotify(done.error());
}

// Needs the application alone, so its row asks for no host and the command does not depend on one
// being registered.
CommandReply open_stage(const CommandArgs& args) {
  Status opened = args.app().open_stage();
  return opened.ok() ? reply_null() : fail_error(opened.error());
}

CommandReply toggle_full_screen(const CommandArgs& args) {
  Status toggled = args.app().toggle_full_screen();
  return toggled.ok() ? reply_null() : fail_error(toggled.error());
}

// Built once, on the first call. A row's argument name and kind belong with the accessor in its
// body: positionMs is declared as U64 and read with args.u64, so change both together.
const std::vector<Command>& table() {
  using K = ArgKind;
  static const std::vector<Command> commands = {
      {"view", {kHostArg}, view},
      {"lyrics", {kHostArg}, lyrics},
      {"devices", {}, devices},
      {"update_look", {kAppArg}, update_look},
      {"update_install", {kAppArg}, update_install},
      {"spotify_page", {}, spotify_page},
      {"set_mode", {kHostArg, {"mode", K::VocalMode}}, set_mode_command},
      {"set_muted", {kHostArg, {"muted", K::Bool}}, set_muted},
      {"set_mic", {kHostArg, {"on", K::Bool}}, set_mic_command},
      {"change_settings", {kAppArg, kHostArg, {"patch", K::Object}}, change_settings_command},
      {"spotify_sign_in", {kHostArg, {"clientId", K::OptionalText}}, spotify_sign_in},
      {"spotify_cancel_sign_in", {kHostArg}, spotify_cancel_sign_in},
      {"spotify_sign_out", {kHostArg}, spotify_sign_out},
      {"spotify_has_client_id", {kHostArg}, spotify_has_client_id},
      {"search", {kHostArg, {"words", K::Text}}, search},
      {"playlists", {kHostArg}, playlists},
      {"playlist_songs", {kHostArg, {"id", K::Text}, {"page", K::Size}}, playlist_songs},
      {"tune", {kHostArg, {"patch", K::TuningPatch}}, tune_command},
      {"seek", {kHostArg, {"positionMs", K::U64}}, seek_command},
      {"play_jingle", {kHostArg, {"jingle", K::Jingle}}, play_jingle},
      {"hush_board", {kHostArg}, hush_board},
      {"set_playing", {kHostArg, {"playing", K::Bool}}, set_playing},
      {"open_stage", {kAppArg}, open_stage},
      {"toggle_full_screen", {kAppArg}, toggle_full_screen},
  };
  return commands;
}

}  // namespace

// The span points into the static table, so it stays valid after this returns.
std::span<const Command> sound_commands() { return table(); }

}  // namespace lvx
