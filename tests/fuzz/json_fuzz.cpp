// Feeds arbitrary bytes to the JSON readers. Whatever the input, a read gives a value or an
// error, never a crash; a value that reads writes back to text that reads as the same value,
// and both compact writers give the same bytes.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace lvx::fuzz {

// Turns one fuzz input into calls on several read paths: the bytes are parsed as an untyped JSON
// value, then again as typed records, and a Value or Book that reads goes through round_trip. The
// records combine an enum, optionals, a mixed-in record, vectors, a map and floating-point fields,
// and each is described to the reader by an overload chosen by its json::As argument. A broken
// promise ends in abort, which the fuzzer reports as a crash.
enum class Mood : std::uint8_t { calm, wild, sleepy_ish };
inline const auto& json_names(json::As<Mood>) {
  static const json::Names<Mood> names{"calm", "wild", "sleepy_ish"};
  return names;
}

struct Song {
  std::string uri;
  std::uint64_t length_ms = 0;
  Mood mood = Mood::calm;
  bool lucky = false;
  friend bool operator==(const Song&, const Song&) = default;
};
inline const auto& json_record(json::As<Song>) {
  static const json::Record<Song> record("Song",
      json::field("uri", &Song::uri),
      json::field("lengthMs", &Song::length_ms),
      json::field("mood", &Song::mood),
      json::field("lucky", &Song::lucky).by_default(false).only_when_set());
  return record;
}

struct Entry {
  std::uint64_t id = 0;
  std::optional<std::uint32_t> guest;
  std::optional<std::string> rival;
  Song song;
  friend bool operator==(const Entry&, const Entry&) = default;
};
inline const auto& json_record(json::As<Entry>) {
  static const json::Record<Entry> record("Entry",
      json::field("id", &Entry::id),
      json::field("guest", &Entry::guest).only_when_set(),
      json::field("rival", &Entry::rival).only_when_set(),
      json::mixed_in(&Entry::song));
  return record;
}

struct Book {
  std::int32_t last = 0;
  std::vector<Entry> entries;
  std::map<std::string, std::vector<Mood>> moods;
  std::optional<std::uint8_t> score;
  friend bool operator==(const Book&, const Book&) = default;
};
inline const auto& json_record(json::As<Book>) {
  static const json::Record<Book> record("Book",
      json::field("last", &Book::last).by_default(0),
      json::field("entries", &Book::entries).by_default({}),
      json::field("moods", &Book::moods).by_default({}),
      json::field("score", &Book::score));
  return record;
}

// Has no operator==, so it cannot go through round_trip; its reads only have to return.
struct Levels {
  float volume = 0.5f;
  double ratio = 1.0;
  json::Value extra;
};
inline const auto& json_record(json::As<Levels>) {
  static const json::Record<Levels> record("Levels",
      json::field("volume", &Levels::volume).by_default(0.5f),
      json::field("ratio", &Levels::ratio),
      json::field("extra", &Levels::extra).by_default(json::Value()));
  return record;
}

// Uses abort rather than assert, so the checks also hold in builds that define NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void round_trip(const T& value) {
  // The compact writer writes ahead into its buffer; the appending writer is its measure.
  std::string appended;
  {
    // The inner scope ends the output before the text is compared, so nothing it may still do on
    // destruction is missed.
    json::TextOutput out(appended, json::Layout::compact);
    json::write(out, value);
  }
  check(appended == json::compact_text(value));
  Result<T> compact = json::parse<T>(json::compact_text(value));
  check(compact.ok() && compact.value() == value);
  Result<T> file = json::parse<T>(json::file_text(value));
  check(file.ok() && file.value() == value);
  Result<T> from_value = json::read<T>(json::to_value(value));
  check(from_value.ok() && from_value.value() == value);
}

}  // namespace lvx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lvx;
  using namespace lvx::fuzz;
  // A view of exactly size bytes: the fuzzer's buffer has no terminating zero to stop at.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Result<json::Value> value = json::parse_value(text);
  if (value.ok()) {
    round_trip(value.value());
    (void)json::read<Book>(value.value());
    (void)json::read<Levels>(value.value());
  } else {
    check(json::read_error(value.error()) != nullptr);
  }

  // Parses the text afresh instead of reusing the value above, so the typed parser meets malformed
  // bytes too. Its errors must also carry a position, which the untyped branch does not ask for.
  Result<Book> book = json::parse<Book>(text);
  if (book.ok()) {
    round_trip(book.value());
  } else {
    check(json::read_error(book.error()) != nullptr && json::read_error(book.error())->position.has_value());
  }
  (void)json::parse<Levels>(text);
  (void)json::parse<std::vector<Entry>>(text);
  return 0;
}
