/*
 * Turns the lyrics of one answer into timed lines, preferring the rich YAML file over the LRC
 * text. Reader pulls libyaml events one at a time into an Event, and nested functions for
 * document, line and word each consume exactly the events of their own node, so the stream stays
 * in step. Whatever breaks the format throws Unreadable, which read_rich turns into an empty
 * optional. lyrics_from_entry then drops lines without a start, fits the words to the text, sorts
 * and merges, and falls back to LRC when no timed words remain.
 */
#include "lyrics/rich.h"

#include <yaml.h>

#include <algorithm>

#include "lyrics/lrc.h"
#include "lyrics/unicode.h"

namespace lvx {
namespace {

// One parser event, owned.
class Event {
 public:
  Event() = default;
  ~Event() {
    if (live_) yaml_event_delete(&event_);
  }
  // The event owns buffers allocated by libyaml, and a copy would free them a second time.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Frees the previous event and hands out the struct for libyaml to fill. The event counts as
  // live only after set_live(), so a failed parse leaves nothing to delete.
  yaml_event_t* take() {
    if (live_) yaml_event_delete(&event_);
    live_ = false;
    return &event_;
  }
  void set_live() { live_ = true; }
  yaml_event_type_t type() const { return event_.type; }
  // The view points into the event's own buffer and ends with the next take() or the destructor.
  // Valid for scalar events only, since the event data is a union.
  std::string_view scalar() const {
    return std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length);
  }
  // False for '5' in quotes and for !!int 5, which is how read_u32 refuses both.
  bool plain_untagged() const {
    return event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && event_.data.scalar.tag == nullptr;
  }
  // The YAML null forms: an empty plain value, ~, null, Null, NULL.
  bool is_null() const {
    if (type() != YAML_SCALAR_EVENT || !plain_untagged()) return false;
    const auto v = scalar();
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
  }

 private:
  yaml_event_t event_{};
  bool live_ = false;
};

// Thrown only inside this file, to abandon an unreadable document; never escapes read_rich.
struct Unreadable {};

class Reader {
 public:
  // The parser reads from the caller's bytes without copying them, so the text must outlive the
  // Reader.
  explicit Reader(std::string_view yaml) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next event into `event`; aliases, parse errors and deep nesting are refused.
  void next(Event& event) {
    if (!yaml_parser_parse(&parser_, event.take())) throw Unreadable{};
    event.set_live();
    switch (event.type()) {
      case YAML_ALIAS_EVENT:
        throw Unreadable{};
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        // Counts the mappings and sequences now open; with a limit of 32 the 33rd open one is
        // refused.
        if (++depth_ > kMaxRichDepth) throw Unreadable{};
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        --depth_;
        break;
      default:
        break;
    }
  }

  void expect(Event& event, yaml_event_type_t type) {
    next(event);
    if (event.type() != type) throw Unreadable{};
  }

  // Skips the rest of the node that `first` began.
  void skip(const Event& first) {
    if (first.type() != YAML_MAPPING_START_EVENT && first.type() != YAML_SEQUENCE_START_EVENT) return;
    // depth_ already includes the node that `first` opened. If that raised it to 3, the floor is
    // 2, and reading stops at the matching end event.
    const int floor = depth_ - 1;
    Event e;
    while (depth_ > floor) next(e);
  }

 private:
  yaml_parser_t parser_{};
  int depth_ = 0;
};

// A plain, untagged unsigned integer in decimal, or with the prefixes 0x, 0o, 0b.
std::uint32_t read_u32(const Event& e) {
  if (e.type() != YAML_SCALAR_EVENT || !e.plain_untagged()) throw Unreadable{};
  std::string_view v = e.scalar();
  // The sign goes before the prefix is looked for, so +0x10 reads as 16.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  unsigned base = 10;
  // A leading zero alone does not change the base: 010 is ten, and a single 0 stays decimal.
  if (v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o' || v[1] == 'b')) {
    base = v[1] == 'x' ? 16 : v[1] == 'o' ? 8 : 2;
    v.remove_prefix(2);
  }
  if (v.empty()) throw Unreadable{};
  std::uint64_t value = 0;
  for (char c : v) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      throw Unreadable{};
    }
    // Letters count as 10 to 15 in every base at first; this refuses an "a" in a decimal number or
    // the 2 in 0b12.
    if (digit >= base) throw Unreadable{};
    value = value * base + digit;
    // Checked after each digit, so the 64-bit value cannot overflow however long the number is.
    // 4294967295 passes, 4294967296 does not.
    if (value > 0xFFFF'FFFFull) throw Unreadable{};
  }
  return static_cast<std::uint32_t>(value);
}

// Accepts quoted, tagged and plain scalars alike, so 123 becomes the text "123". Callers test for
// null first, or ~ would come out as a literal tilde.
std::string read_text(const Event& e) {
  if (e.type() != YAML_SCALAR_EVENT) throw Unreadable{};
  return std::string(e.scalar());
}

// Tracks which of a mapping's own keys were seen; a second one is refused.
void mark(bool& seen) {
  if (seen) throw Unreadable{};
  seen = true;
}

// Calls `on_key(key, value_event)` for each key; a non-scalar key is skipped with its value.
template <class OnKey>
void read_mapping(Reader& r, OnKey on_key) {
  // Key and value need separate events, because on_key gets a view into the key while the value is
  // already loaded.
  Event key;
  Event value;
  for (;;) {
    r.next(key);
    if (key.type() == YAML_MAPPING_END_EVENT) return;
    if (key.type() != YAML_SCALAR_EVENT) {
      r.skip(key);
      r.next(value);
      r.skip(value);
      continue;
    }
    r.next(value);
    // on_key returns true only if it has consumed the whole value, nested events included. After
    // false the value is skipped here, so the next event is again a key or the end.
    if (!on_key(key.scalar(), value)) r.skip(value);
  }
}

// Expects the mapping start to have been read already. Both keys are required, and one bad word
// makes the whole document unreadable.
RichWord read_word(Reader& r) {
  bool has_text = false, has_start = false;
  RichWord word;
  read_mapping(r, [&](std::string_view key, const Event& value) {
    if (key == "text") {
      mark(has_text);
      if (value.is_null()) throw Unreadable{};
      word.text = read_text(value);
      return true;
    }
    if (key == "start_ms") {
      mark(has_start);
      word.start_ms = read_u32(value);
      return true;
    }
    return false;
  });
  if (!has_text || !has_start) throw Unreadable{};
  return word;
}

std::vector<RichWord> read_words(Reader& r, const Event& first) {
  std::vector<RichWord> words;
  if (first.is_null()) return words;
  if (first.type() != YAML_SEQUENCE_START_EVENT) throw Unreadable{};
  Event e;
  for (;;) {
    r.next(e);
    if (e.type() == YAML_SEQUENCE_END_EVENT) return words;
    if (e.type() != YAML_MAPPING_START_EVENT) throw Unreadable{};
    words.push_back(read_word(r));
  }
}

// No key is required here; a line without a start is kept and dropped later by lyrics_from_entry.
RichLine read_line(Reader& r) {
  bool has_text = false, has_start = false, has_end = false, has_words = false;
  RichLine line;
  read_mapping(r, [&](std::string_view key, const Event& value) {
    if (key == "text") {
      mark(has_text);
      if (!value.is_null()) line.text = read_text(value);
      return true;
    }
    if (key == "start_ms" || key == "end_ms") {
      const bool start = key == "start_ms";
      // Marked before the null test, so start_ms: ~ followed by a second start_ms is still a
      // duplicate.
      mark(start ? has_start : has_end);
      if (!value.is_null()) (start ? line.start_ms : line.end_ms) = read_u32(value);
      return true;
    }
    if (key == "words") {
      mark(has_words);
      line.words = read_words(r, value);
      return true;
    }
    return false;
  });
  return line;
}

std::vector<RichLine> read_lines(Reader& r, const Event& first) {
  std::vector<RichLine> lines;
  if (first.is_null()) return lines;
  if (first.type() != YAML_SEQUENCE_START_EVENT) throw Unreadable{};
  Event e;
  std::size_t count = 0;
  for (;;) {
    r.next(e);
    if (e.type() == YAML_SEQUENCE_END_EVENT) return lines;
    RichLine line;
    if (e.type() == YAML_MAPPING_START_EVENT) {
      line = read_line(r);
    } else if (!e.is_null()) {
      throw Unreadable{};
    }
    // Entries past the limit must still read, but are not kept.
    if (count++ < kMaxRichLines) lines.push_back(std::move(line));
  }
}

std::vector<RichLine> read_document(Reader& r) {
  Event e;
  r.expect(e, YAML_STREAM_START_EVENT);
  r.next(e);
  // Text without any document gives no lines, the same result as a null document, and not a
  // failure.
  if (e.type() == YAML_STREAM_END_EVENT) return {};
  if (e.type() != YAML_DOCUMENT_START_EVENT) throw Unreadable{};
  std::vector<RichLine> lines;
  r.next(e);
  if (e.type() == YAML_MAPPING_START_EVENT) {
    bool has_lines = false;
    read_mapping(r, [&](std::string_view key, const Event& value) {
      if (key != "lines") return false;
      mark(has_lines);
      lines = read_lines(r, value);
      return true;
    });
  } else if (!e.is_null()) {
    throw Unreadable{};
  }
  r.expect(e, YAML_DOCUMENT_END_EVENT);
  // A second document makes the whole text unreadable.
  r.expect(e, YAML_STREAM_END_EVENT);
  return lines;
}

// Only a blank counts: a tab after a word adds no separator to it.
bool blank_first(std::string_view rest) { return !rest.empty() && rest[0] == ' '; }

}  // namespace

std::optional<std::vector<RichLine>> read_rich(std::string_view yaml) {
  if (yaml.size() > kMaxRichBytes) return std::nullopt;
  try {
    // Built inside the try block, so the parser is released when Unreadable is thrown.
    Reader reader(yaml);
    return read_document(reader);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

// Walks through the text word by word, all or nothing. For "Hello world", taking Hello leaves "
// world", so the piece becomes "Hello "; the blank is then trimmed, and world uses up the rest.
std::vector<LyricWord> align_words(std::vector<RichWord>&& words, std::string_view text) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].start_ms < words[i - 1].start_ms) return {};
  }
  std::string_view rest = text;
  std::vector<LyricWord> out;
  out.reserve(words.size());
  for (auto& word : words) {
    const std::string_view trimmed = lyrics_text::trim(word.text);
    // An empty word matches at any place, and a word longer than the rest never matches.
    if (rest.substr(0, trimmed.size()) != trimmed) return {};
    rest.remove_prefix(trimmed.size());
    std::string piece(trimmed);
    if (blank_first(rest)) piece += ' ';
    out.push_back(LyricWord{word.start_ms, std::move(piece)});
    rest = lyrics_text::trim_start(rest);
  }
  if (!rest.empty()) return {};
  return out;
}

std::vector<LyricLine> lyrics_from_entry(const lyrics_api::Entry& entry) {
  std::vector<LyricLine> rich;
  if (entry.lyricsfile) {
    if (auto doc = read_rich(*entry.lyricsfile)) {
      for (auto& line : *doc) {
        if (!line.start_ms) continue;
        LyricLine out;
        out.start_ms = *line.start_ms;
        if (line.end_ms && *line.end_ms > out.start_ms) out.end_ms = line.end_ms;
        // Trimmed before the words are fitted, because the first word must match at the very start
        // of the text.
        out.text = std::string(lyrics_text::trim(line.text.value_or("")));
        out.words = align_words(std::move(line.words), out.text);
        rich.push_back(std::move(out));
      }
      // The stable sort keeps lines with the same start in file order, which sets the order of the
      // merged text, and puts them side by side for the merge below.
      std::stable_sort(rich.begin(), rich.end(),
                       [](const LyricLine& a, const LyricLine& b) { return a.start_ms < b.start_ms; });
      // Lines that start together are shown as one, without word timing.
      std::vector<LyricLine> merged;
      for (auto& line : rich) {
        if (!merged.empty() && merged.back().start_ms == line.start_ms) {
          LyricLine& kept = merged.back();
          // The outer trim removes the joining blank when either text is empty.
          kept.text = std::string(lyrics_text::trim(kept.text + " " + line.text));
          // The latest end wins: 6000, 7000 and none give 7000.
          if (line.end_ms && (!kept.end_ms || *line.end_ms > *kept.end_ms)) kept.end_ms = line.end_ms;
          kept.words.clear();
          continue;
        }
        merged.push_back(std::move(line));
      }
      rich = std::move(merged);
    }
  }
  // Tested after the merge, so a file whose only timed words were in merged lines falls back to
  // LRC too.
  const bool timed_words =
      std::any_of(rich.begin(), rich.end(), [](const LyricLine& l) { return !l.words.empty(); });
  if (timed_words) return rich;
  if (entry.syncedLyrics) return lrc_lines(*entry.syncedLyrics);
  return {};
}

}  // namespace lvx
