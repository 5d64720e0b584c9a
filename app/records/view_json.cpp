#include "app/records/view_json.h"


namespace lvx {
namespace {

using json::Output;

template <class T, class F>
void optional_part(Output& out, const std::optional<T>& part, F write) {
  if (part) {
    write(out, *part);
  } else {
    out.null();
  }
}

template <class T, class F>
void list(Output& out, const std::vector<T>& items, F write) {
  out.begin_array();
  for (const T& item : items) write(out, item);
  out.end_array();
}

void optional_u64(Output& out, const std::optional<std::uint64_t>& v) {
  if (v) out.unsigned_integer(*v); else out.null();
}

void optional_f32(Output& out, const std::optional<float>& v) {
  if (v) out.f32(*v); else out.null();
}

void write_sound(Output& out, const SoundView& s) {
  out.begin_object();
  out.key("mode");
  out.string(word(s.mode));
  out.key("loading");
  out.boolean(s.loading);
  out.key("muted");
  out.boolean(s.muted);
  out.key("loudness");
  optional_f32(out, s.loudness);
  out.key("behindMs");
  out.f32(s.behindMs);
  out.key("dropouts");
  out.unsigned_integer(s.dropouts);
  out.key("problem");
  optional_part(out, s.problem, json::Codec<ProblemKind>::write);
  out.end_object();
}

void write_mic(Output& out, const MicView& m) {
  out.begin_object();
  out.key("on");
  out.boolean(m.on);
  out.key("peak");
  out.f32(m.peak);
  out.key("problem");
  optional_part(out, m.problem, json::Codec<ProblemKind>::write);
  out.end_object();
}

void write_next(Output& out, const NextView& n) {
  out.begin_object();
  out.key("entry");
  json::write(out, n.entry);
  out.key("startsInMs");
  optional_u64(out, n.startsInMs);
  out.key("photo");
  optional_u64(out, n.photo);
  out.end_object();
}

void write_applause(Output& out, const ApplauseView& a) {
  out.begin_object();
  out.key("entry");
  json::write(out, a.entry);
  out.key("singer");
  out.string(a.singer);
  out.key("first");
  optional_u64(out, a.first);
  out.key("score");
  out.unsigned_integer(a.score);
  out.key("leftMs");
  out.unsigned_integer(a.leftMs);
  out.end_object();
}

void write_verdict(Output& out, const VerdictView& v) {
  out.begin_object();
  out.key("entry");
  json::write(out, v.entry);
  out.key("scores");
  out.begin_array();
  out.unsigned_integer(v.scores[0]);
  out.unsigned_integer(v.scores[1]);
  out.end_array();
  out.end_object();
}

void write_party_view(Output& out, const PartyView& p) {
  out.begin_object();
  out.key("singing");
  optional_part(out, p.singing, json::Codec<Entry>::write);
  out.key("applause");
  optional_part(out, p.applause, write_applause);
  out.key("verdict");
  optional_part(out, p.verdict, write_verdict);
  out.key("next");
  optional_part(out, p.next, write_next);
  out.key("lineup");
  json::write(out, p.lineup);
  out.key("problem");
  optional_part(out, p.problem, json::Codec<Problem>::write);
  out.end_object();
}

void write_guest(Output& out, const Guest& g) {
  out.begin_object();
  out.key("id");
  out.unsigned_integer(g.id);
  out.key("name");
  out.string(g.name);
  out.key("here");
  out.boolean(g.here);
  out.end_object();
}

void write_photo(Output& out, const Photo& p) {
  out.begin_object();
  out.key("id");
  out.unsigned_integer(p.id);
  out.key("guest");
  out.unsigned_integer(p.guest);
  out.key("name");
  out.string(p.name);
  out.key("me");
  out.boolean(p.me);
  out.end_object();
}

void write_doors(Output& out, const DoorsView& d) {
  out.begin_object();
  out.key("name");
  out.string(d.name);
  out.key("link");
  out.string(d.link);
  out.key("online");
  out.boolean(d.online);
  out.key("refused");
  out.boolean(d.refused);
  out.key("opened");
  out.unsigned_integer(d.opened);
  out.key("openHours");
  out.unsigned_integer(d.openHours);
  out.key("rules");
  json::write(out, d.rules);
  out.key("guests");
  list(out, d.guests, write_guest);
  out.key("wishes");
  json::write(out, d.wishes);
  out.key("photos");
  list(out, d.photos, write_photo);
  out.end_object();
}

void write_recap_view(Output& out, const RecapView& r) {
  out.begin_object();
  out.key("opened");
  out.unsigned_integer(r.opened);
  json::record_of<Recap>().write_members(out, r.recap);
  out.key("photos");
  out.begin_array();
  for (std::uint32_t id : r.photos) out.unsigned_integer(id);
  out.end_array();
  out.end_object();
}

void write_song_view(Output& out, const SongView& s) {
  out.begin_object();
  out.key("version");
  out.unsigned_integer(s.version);
  out.key("title");
  out.string(s.title);
  out.key("artist");
  out.string(s.artist);
  out.key("lengthMs");
  out.unsigned_integer(s.lengthMs);
  out.key("heardMs");
  out.integer(s.heardMs);
  out.key("playing");
  out.boolean(s.playing);
  out.key("lyrics");
  out.string(word(s.lyrics));
  out.key("gap");
  optional_part(out, s.gap, json::Codec<Gap>::write);
  out.key("key");
  out.integer(s.key);
  out.key("tempo");
  out.f32(s.tempo);
  out.key("speed");
  out.f32(s.speed);
  out.end_object();
}

void write_spotify(Output& out, const SpotifyView& s) {
  out.begin_object();
  out.key("signedIn");
  out.boolean(s.signedIn);
  out.key("signingIn");
  out.boolean(s.signingIn);
  out.end_object();
}

}  // namespace

void write_view(Output& out, const View& v) {
  out.begin_object();
  out.key("sound");
  write_sound(out, v.sound);
  out.key("mic");
  write_mic(out, v.mic);
  out.key("secondMic");
  optional_part(out, v.secondMic, write_mic);
  out.key("party");
  write_party_view(out, v.party);
  out.key("doors");
  optional_part(out, v.doors, write_doors);
  out.key("recap");
  optional_part(out, v.recap, write_recap_view);
  out.key("wheel");
  optional_part(out, v.wheel, json::Codec<Wheel>::write);
  out.key("version");
  out.string(v.version);
  out.key("update");
  json::write(out, v.update);
  out.key("song");
  optional_part(out, v.song, write_song_view);
  out.key("spotify");
  write_spotify(out, v.spotify);
  out.key("settings");
  write_settings(out, v.settings);
  out.end_object();
}

std::string write_view(const View& view) {
  std::string text;
  text.reserve(4096);
  json::TextOutput out(text, json::Layout::compact);
  write_view(out, view);
  return text;
}

}  // namespace lvx
