#pragma once
// The one way stored files are read and written.
//
// Loading never fails: a missing file gives the default without a word; a file that exists
// but cannot be read, or does not read as its record, is reported on standard error,
// moved aside as "<name>.broken<ext>" ("settings.broken.json"; later ones get a growing
// number: "settings.broken.2.json", and only the newest few are kept) and also gives the
// default.
// Saving writes the whole text to "new.json" in the same folder, flushes it to the disk,
// renames it over the target and flushes the folder, so that a crash or power cut leaves
// the old file or the new one, never a torn one. One save runs at a time, across all files;
// the save lock is taken last, so callers may hold their own locks.
//
// A stored file is bound in one line each:
//
//   inline Settings load_settings_file(const std::filesystem::path& data) {
//     return load_json_file(data / "settings.json", Settings::defaults(), parse_settings);
//   }
//   inline Status save_settings_file(const std::filesystem::path& data, const Settings& s) {
//     return save_json_file(data / "settings.json", s);
//   }

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lvx {

// How many moved-aside copies of one file are kept; the oldest go first.
inline constexpr std::size_t kBrokenCopiesKept = 5;

// The name of the n-th copy of a file moved aside, in its own folder: the first is
// "<name>.broken<ext>", later ones "<name>.broken.<n><ext>".
std::filesystem::path broken_file_path(const std::filesystem::path& path, std::uint64_t number = 1);

struct BrokenCopy {
  std::uint64_t number = 1;
  std::filesystem::path path;
};
// The copies of that file moved aside so far, oldest first.
std::vector<BrokenCopy> broken_copies(const std::filesystem::path& path);

// The file's text, or none: the file is missing (nothing said), or it exists but cannot be
// read or is not UTF-8 (reported and moved aside; `not_text` sees the bytes first).
std::optional<std::string> load_json_text(const std::filesystem::path& path,
                                          const std::function<void(std::string_view)>& not_text = {});

// Moves aside a file whose text does not read, beside the copies of earlier failures, and
// reports it: "{path} could not be read: {reason}; moved aside as {copy}", or the first
// part and then "and could not be moved aside: {cause}" when the move fails.
void set_broken_file_aside(const std::filesystem::path& path, std::string_view reason);

// Stores `text` as the whole content of `path`. The error carries the system's error text
// and no context of its own; the target keeps its old content on any failure.
Status save_json_text(const std::filesystem::path& path, std::string_view text);

// `read` takes the text and gives Result<T>; json::parse<T> unless given.
template <class T, class Reader>
T load_json_file(const std::filesystem::path& path, T fallback, Reader&& read) {
  std::optional<std::string> text = load_json_text(path);
  if (!text) return fallback;
  Result<T> record = read(std::string_view(*text));
  if (record.ok()) return std::move(record).value();
  set_broken_file_aside(path, record.error().text());
  return fallback;
}

// The same, and `on_broken` sees the text of a file that did not read before it is moved
// aside, for what can still be learnt from it.
template <class T, class Reader, class OnBroken>
T load_json_file(const std::filesystem::path& path, T fallback, Reader&& read, OnBroken&& on_broken) {
  // A file cut short may end inside a character: its bytes still say what they can.
  std::optional<std::string> text = load_json_text(path, [&](std::string_view bytes) { on_broken(bytes); });
  if (!text) return fallback;
  Result<T> record = read(std::string_view(*text));
  if (record.ok()) return std::move(record).value();
  on_broken(std::string_view(*text));
  set_broken_file_aside(path, record.error().text());
  return fallback;
}

template <class T>
T load_json_file(const std::filesystem::path& path, T fallback) {
  return load_json_file(path, std::move(fallback), [](std::string_view text) { return json::parse<T>(text); });
}

// `write` appends the file form of the record to a string, and may return a Status;
// json::write_file<T> unless given.
template <class T, class Writer>
Status save_json_file(const std::filesystem::path& path, const T& record, Writer&& write) {
  // The whole text is made before the save lock is taken and any file is touched.
  std::string text;
  text.reserve(128);
  if constexpr (std::is_same_v<std::invoke_result_t<Writer, std::string&, const T&>, Status>) {
    LVX_TRY(write(text, record));
  } else {
    write(text, record);
  }
  return save_json_text(path, text);
}

template <class T>
Status save_json_file(const std::filesystem::path& path, const T& record) {
  return save_json_file(path, record, [](std::string& out, const T& r) { json::write_file(out, r); });
}

}  // namespace lvx
