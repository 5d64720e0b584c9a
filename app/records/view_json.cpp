/*
 * Turns a View into JSON by walking it once, front to back, and sending each token straight to the
 * output. Every part has its own template function, and write_view_to calls them in the order in
 * which the keys appear in the text. The same templates serve the compact writer and any other
 * Output, so both get the same sequence of keys and values. The functions at the end choose the
 * output type and manage the text buffer.
 */
#include "app/records/view_json.h"

namespace lvx {
namespace {

using json::Output;

// Each part is written through the output type it is given, so that into the compact
// writer no token needs a virtual call.

template <class O, class T, class F>
void optional_part(O& out, const std::optional<T>& part, F write) {
  // The caller has already written the key, so exactly one value must follow: the part or null.
  // Writing nothing would leave a key without a value.
  if (part) {
    write(out, *part);
  } else {
    out.null();
  }
}

// Items keep the vector's order, and an empty vector gives an empty array, not null.
template <class O, class T, class F>
void list(O& out, const std::vector<T>& items, F write) {
  out.begin_array();
  for (const T& item : items) write(out, item);
  out.end_array();
}

// Also takes optionals of narrower unsigned types, such as NextView's photo and ApplauseView's
// first: std::optional converts them, an empty one staying empty and a held 7 becoming 7.
template <class O>
void optional_u64(O& out, const std::optional<std::uint64_t>& v) {
  if (v) out.unsigned_integer(*v); else out.null();
}

template <class O>
void optional_f32(O& out, const std::optional<float>& v) {
  if (v) out.f32(*v); else out.null();
}

template <class O>
void write_sound(O& out, const SoundView& s) {
  out.begin_object();
  json::key<"mode">(out);
  // The mode goes out as its word, not its number, so readers do not depend on the enum's order.
  out.string(word(s.mode));
  json::key<"loading">(out);
  out.boolean(s.loading);
  json::key<"muted">(out);
  out.boolean(s.muted);
  json::key<"loudness">(out);
  optional_f32(out, s.loudness);
  json::key<"behindMs">(out);
  out.f32(s.behindMs);
  json::key<"dropouts">(out);
  out.unsigned_integer(s.dropouts);
  json::key<"problem">(out);
  // Passing the codec's write as the function lets optional_part handle types that have a JSON
  // codec and the local part writers alike.
  optional_part(out, s.problem, json::Codec<ProblemKind>::write);
  out.end_object();
}

template <class O>
void write_mic(O& out, const MicView& m) {
  out.begin_object();
  json::key<"on">(out);
  out.boolean(m.on);
  json::key<"peak">(out);
  out.f32(m.peak);
  json::key<"problem">(out);
  optional_part(out, m.problem, json::Codec<ProblemKind>::write);
  out.end_object();
}

template <class O>
void write_next(O& out, const NextView& n) {
  out.begin_object();
  json::key<"entry">(out);
  json::write(out, n.entry);
  json::key<"startsInMs">(out);
  optional_u64(out, n.startsInMs);
  json::key<"photo">(out);
  optional_u64(out, n.photo);
  out.end_object();
}

template <class O>
void write_applause(O& out, const ApplauseView& a) {
  out.begin_object();
  json::key<"entry">(out);
  json::write(out, a.entry);
  json::key<"singer">(out);
  out.string(a.singer);
  json::key<"first">(out);
  optional_u64(out, a.first);
  json::key<"score">(out);
  out.unsigned_integer(a.score);
  json::key<"leftMs">(out);
  out.unsigned_integer(a.leftMs);
  out.end_object();
}

template <class O>
void write_verdict(O& out, const VerdictView& v) {
  out.begin_object();
  json::key<"entry">(out);
  json::write(out, v.entry);
  json::key<"scores">(out);
  // A fixed pair, written by index: a larger scores array in VerdictView would need more lines
  // here.
  out.begin_array();
  out.unsigned_integer(v.scores[0]);
  out.unsigned_integer(v.scores[1]);
  out.end_array();
  out.end_object();
}

template <class O>
void write_party_view(O& out, const PartyView& p) {
  out.begin_object();
  json::key<"singing">(out);
  optional_part(out, p.singing, json::Codec<Entry>::write);
  json::key<"applause">(out);
  // The explicit <O> is needed: optional_part takes any callable type, so a bare template name
  // would not tell the compiler which instance is meant.
  optional_part(out, p.applause, write_applause<O>);
  json::key<"verdict">(out);
  optional_part(out, p.verdict, write_verdict<O>);
  json::key<"next">(out);
  optional_part(out, p.next, write_next<O>);
  json::key<"lineup">(out);
  json::write(out, p.lineup);
  json::key<"problem">(out);
  optional_part(out, p.problem, json::Codec<Problem>::write);
  out.end_object();
}

// Guests and photos are written key by key here, so a field added to Guest or Photo appears in the
// snapshot only once it has a line in its writer.
template <class O>
void write_guest(O& out, const Guest& g) {
  out.begin_object();
  json::key<"id">(out);
  out.unsigned_integer(g.id);
  json::key<"name">(out);
  out.string(g.name);
  json::key<"here">(out);
  out.boolean(g.here);
  out.end_object();
}

template <class O>
void write_photo(O& out, const Photo& p) {
  out.begin_object();
  json::key<"id">(out);
  out.unsigned_integer(p.id);
  json::key<"guest">(out);
  out.unsigned_integer(p.guest);
  json::key<"name">(out);
  out.string(p.name);
  json::key<"me">(out);
  out.boolean(p.me);
  out.end_object();
}

template <class O>
void write_doors(O& out, const DoorsView& d) {
  out.begin_object();
  json::key<"name">(out);
  out.string(d.name);
  json::key<"link">(out);
  out.string(d.link);
  json::key<"online">(out);
  out.boolean(d.online);
  json::key<"refused">(out);
  out.boolean(d.refused);
  json::key<"opened">(out);
  out.unsigned_integer(d.opened);
  json::key<"openHours">(out);
  out.unsigned_integer(d.openHours);
  json::key<"rules">(out);
  json::write(out, d.rules);
  json::key<"guests">(out);
  list(out, d.guests, write_guest<O>);
  json::key<"wishes">(out);
  json::write(out, d.wishes);
  json::key<"photos">(out);
  list(out, d.photos, write_photo<O>);
  out.end_object();
}

template <class O>
void write_recap_view(O& out, const RecapView& r) {
  out.begin_object();
  json::key<"opened">(out);
  out.unsigned_integer(r.opened);
  // Puts the recap's members straight into the object already open, with no nested object around
  // them. A Recap field named "opened" or "photos" would therefore appear twice in the same
  // object.
  json::record_of<Recap>().write_members(out, r.recap);
  json::key<"photos">(out);
  out.begin_array();
  for (std::uint32_t id : r.photos) out.unsigned_integer(id);
  out.end_array();
  out.end_object();
}

template <class O>
void write_song_view(O& out, const SongView& s) {
  out.begin_object();
  json::key<"version">(out);
  out.unsigned_integer(s.version);
  json::key<"title">(out);
  out.string(s.title);
  json::key<"artist">(out);
  out.string(s.artist);
  json::key<"lengthMs">(out);
  out.unsigned_integer(s.lengthMs);
  json::key<"heardMs">(out);
  // heardMs and key are signed and go through integer(); unsigned_integer() would turn a key of -2
  // into a huge number.
  out.integer(s.heardMs);
  json::key<"playing">(out);
  out.boolean(s.playing);
  json::key<"lyrics">(out);
  out.string(word(s.lyrics));
  json::key<"gap">(out);
  optional_part(out, s.gap, json::Codec<Gap>::write);
  json::key<"key">(out);
  out.integer(s.key);
  json::key<"tempo">(out);
  out.f32(s.tempo);
  json::key<"speed">(out);
  out.f32(s.speed);
  out.end_object();
}

template <class O>
void write_spotify(O& out, const SpotifyView& s) {
  out.begin_object();
  json::key<"signedIn">(out);
  out.boolean(s.signedIn);
  json::key<"signingIn">(out);
  out.boolean(s.signingIn);
  out.end_object();
}

// The root object. Each key must be followed by exactly one value, so a new part needs its key and
// its writer added together.
template <class O>
void write_view_to(O& out, const View& v) {
  out.begin_object();
  json::key<"sound">(out);
  write_sound(out, v.sound);
  json::key<"mic">(out);
  write_mic(out, v.mic);
  json::key<"secondMic">(out);
  optional_part(out, v.secondMic, write_mic<O>);
  json::key<"party">(out);
  write_party_view(out, v.party);
  json::key<"doors">(out);
  optional_part(out, v.doors, write_doors<O>);
  json::key<"recap">(out);
  optional_part(out, v.recap, write_recap_view<O>);
  json::key<"wheel">(out);
  optional_part(out, v.wheel, json::Codec<Wheel>::write);
  json::key<"version">(out);
  out.string(v.version);
  json::key<"update">(out);
  json::write(out, v.update);
  json::key<"song">(out);
  optional_part(out, v.song, write_song_view<O>);
  json::key<"spotify">(out);
  write_spotify(out, v.spotify);
  json::key<"settings">(out);
  write_settings(out, v.settings);
  out.end_object();
}

}  // namespace

void write_view(Output& out, const View& view) {
  // The choice is made once for the whole snapshot: with a compact output the templates are
  // instantiated for its concrete type, otherwise for the general Output.
  if (json::CompactOutput* compact = out.as_compact()) {
    write_view_to(*compact, view);
  } else {
    write_view_to(out, view);
  }
}

std::string write_view(const View& view) {
  // Snapshots of one thread are alike in size: start a little above the last one's, so the
  // buffer seldom grows.
  thread_local std::size_t last_size = 4096;
  std::string text;
  // Room for the last size, a quarter more and 256 bytes: 4096 on a thread's first call reserves
  // 4096 + 1024 + 256 = 5376. A larger snapshot still fits, at the cost of a reallocation.
  text.reserve(last_size + last_size / 4 + 256);
  {
    // The writer fills text by reference; the block ends its life before the size is taken and the
    // text is returned.
    json::CompactOutput out(text);
    write_view_to(out, view);
  }
  // Follows the size down as well as up, so one large snapshot does not keep later reservations
  // large. Being per thread, it needs no lock.
  last_size = text.size();
  return text;
}

// For callers that keep one string between snapshots: clearing drops the old text but in practice
// keeps its capacity, so later calls seldom allocate.
void write_view_into(std::string& text, const View& view) {
  text.clear();
  json::CompactOutput out(text);
  write_view_to(out, view);
}

}  // namespace lvx
