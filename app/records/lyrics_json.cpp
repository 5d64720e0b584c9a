/*
 * Writes a song's lyrics as JSON, either into an output the caller already has open or as a
 * compact string of their own. The records for lines and words serve both the full lyrics and the
 * single line and word writers, so a timed line looks the same wherever it appears.
 */
#include "app/records/lyrics_json.h"

namespace lvx {

const json::Record<LyricWord>& json_record(json::As<LyricWord>) {
  static const json::Record<LyricWord> record("LyricWord",  //
      json::field("start_ms", &LyricWord::start_ms),       //
      json::field("text", &LyricWord::text));
  return record;
}

const json::Record<LyricLine>& json_record(json::As<LyricLine>) {
  static const json::Record<LyricLine> record("LyricLine",  //
      json::field("start_ms", &LyricLine::start_ms),       //
      json::field("end_ms", &LyricLine::end_ms),           //
      json::field("text", &LyricLine::text),               //
      json::field("words", &LyricLine::words));
  return record;
}

void write_lyric_line(json::Output& out, const LyricLine& line) { json::write(out, line); }
void write_lyric_word(json::Output& out, const LyricWord& word) { json::write(out, word); }

// The kind comes first and tells a reader whether to expect lines: synced and plain lyrics have
// them, the other kinds end after the kind.
void write_lyrics(json::Output& out, const SongLyrics& lyrics) {
  out.begin_object();
  out.key("kind");
  // get_if gives null when the variant holds another alternative, which moves the choice on to the
  // next branch.
  if (const auto* synced = std::get_if<SyncedLyrics>(&lyrics)) {
    out.string("synced");
    out.key("lines");
    json::write(out, synced->lines);
  } else if (const auto* plain = std::get_if<PlainLyrics>(&lyrics)) {
    out.string("plain");
    out.key("lines");
    json::write(out, plain->lines);
  } else if (std::holds_alternative<InstrumentalLyrics>(lyrics)) {
    out.string("instrumental");
  } else {
    out.string("missing");
  }
  out.end_object();
}

std::string write_lyrics(const SongLyrics& lyrics) {
  std::string text;
  json::TextOutput out(text, json::Layout::compact);
  write_lyrics(out, lyrics);
  return text;
}

}  // namespace lvx
