/*
 * Keeps party photos as numbered files and turns a party's name into a folder name nobody else
 * uses. Saving checks the bytes, writes them under a temporary name and renames them; listing goes
 * the other way and reads the ids back out of the file names. The folder of a party is looked up
 * by its opened time, first in the open party and then among the past ones. The store's locks are
 * taken one after another here, not nested, and the party and past locks are released before the
 * disk is touched.
 */
#include "app/doors/photos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "app/records/room.h"
#include "app/records/safe_names.h"
#include "common/log.h"
#include "common/text.h"

namespace lvx {
namespace fs = std::filesystem;
namespace {

// Covers U+0000 to U+001F, and U+007F to U+009F, so line breaks, tabs and DEL all count.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Decodes one UTF-8 sequence; invalid bytes pass through as themselves.
std::size_t next_code_point(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, which keeps the reads
  // below inside the text.
  if (at + length > text.size()) length = 1;
  if (length == 1) {
    out = byte;
    return 1;
  }
  // The mask drops the length bits of the first byte. For 0xC3 0xA9 the length is 2, the mask 0x1F
  // leaves 3, and (3 << 6) | 0x29 gives 0xE9, the letter é.
  char32_t c = byte & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  out = c;
  return length;
}

std::string_view trim_dots_and_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Windows reserves these names for devices in any letter case. COM and LPT count only with one
// digit from 1 to 9, so "com1" matches and "com10" does not.
bool is_device_name(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9';
}

// Photo files are opened close-on-exec, as every descriptor of the program: a program
// started meanwhile (a web view's helper) takes none of them along.
bool write_whole_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  // write may take only part of the bytes, so each round drops what was taken and goes on with the
  // rest. Empty input skips the loop and leaves an empty file.
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close stands first so that it also runs after a failed write. Its own failure counts too,
  // because some file systems report a write error only then.
  return ::close(fd) == 0 && ok;
}

// None when the file cannot be read or holds more than `limit` bytes.
std::optional<std::string> read_whole_file(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > limit) {
      // Zero bytes read means the end of the file and success. A read error or a chunk that would
      // pass the limit also ends the loop, but as a failure.
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

fs::path photo_path(const fs::path& folder, std::uint32_t id, std::string_view extension) {
  return folder / (std::to_string(id) + std::string(extension));
}

}  // namespace

// Forbidden characters become blanks, runs of blanks shrink to one, and dots and blanks go from
// both ends: " a/b: c. " becomes "a b c". A name with nothing left becomes "Party". The result is
// free at the moment of the check only; nothing is reserved.
std::string sanitize_file_name(std::string_view name, DoorsStore& store) {
  std::string replaced;
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const std::size_t length = next_code_point(name, at, c);
    const bool bad = is_control(c) || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
    if (bad) {
      replaced.push_back(' ');
    } else {
      replaced.append(name.substr(at, length));
    }
    at += length;
  }
  std::string joined;
  for (std::string_view piece : split_white_space(replaced)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  std::string result(trim_dots_and_blanks(joined));
  if (result.empty()) result = "Party";
  // A device name counts even with an extension, so the part before the first dot is tested:
  // "con.txt" becomes "Party con.txt".
  const std::string_view stem = trim_white_space(std::string_view(result).substr(0, result.find('.')));
  if (is_device_name(stem)) result = "Party " + result;
  if (!is_safe_folder_name(result)) result = "Party";
  if (!folder_name_taken(store, result)) return result;
  // Counting starts at 2, so a second "Friday" becomes "Friday 2" and a third "Friday 3".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = result + " " + std::to_string(n);
    if (!folder_name_taken(store, candidate)) return candidate;
  }
}

bool room_uses_folder(LeftRooms& rooms, std::string_view name) {
  const std::string lower = to_lower(name);
  std::lock_guard lock(rooms.mutex);
  return std::any_of(rooms.rooms.begin(), rooms.rooms.end(), [&](const Left& l) { return to_lower(l.folder) == lower; });
}

bool folder_name_taken(DoorsStore& store, std::string_view name) {
  // Names are compared in lower case, because on a file system that ignores case "friday" and
  // "Friday" would be one folder.
  const std::string lower = to_lower(name);
  {
    std::lock_guard lock(store.past_mutex);
    if (std::any_of(store.past.begin(), store.past.end(), [&](const PastParty& p) { return to_lower(p.folder) == lower; }))
      return true;
  }
  if (room_uses_folder(store.rooms, name)) return true;
  std::error_code error;
  return fs::exists(store.party_folder(name), error);
}

std::optional<fs::path> photo_folder(DoorsStore& store, std::uint64_t opened) {
  std::optional<std::string> folder;
  {
    std::lock_guard lock(store.party_mutex);
    if (store.party && store.party->opened == opened) folder = store.party->folder;
  }
  if (!folder) {
    std::lock_guard lock(store.past_mutex);
    for (const PastParty& party : store.past) {
      if (party.opened == opened) {
        folder = party.folder;
        break;
      }
    }
  }
  // The recorded name is checked again before it becomes part of a path; one that fails is treated
  // like a party that does not exist.
  if (!folder || !is_safe_folder_name(*folder)) return std::nullopt;
  return store.party_folder(*folder);
}

Result<fs::path> photo_folder(Host& host, std::uint64_t opened) {
  DoorsStore* store = find_doors(host);
  std::optional<fs::path> folder = store != nullptr ? photo_folder(*store, opened) : std::nullopt;
  if (!folder) return Error("there is no such party");
  return *folder;
}

Status save_photo(const fs::path& folder, std::uint32_t id, std::string_view bytes) {
  // The payload marks a refusal that the same bytes would meet again, and PhotoFetches remembers
  // such ids. The disk failures further down carry none, so those photos can be fetched again.
  if (bytes.size() > kMaxPhotoFileBytes) return Error("the photo is too big").with_payload(PhotoContentRefused{});
  if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8 ||
      static_cast<unsigned char>(bytes[2]) != 0xFF)
    return Error("not a photo").with_payload(PhotoContentRefused{});
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Error(error.message()).with_context("could not make the photo folder");
  // Both names lie in the same folder, so the rename stays on one file system and replaces an
  // older photo of that id in one step. A failure on the way can leave the ".new" file behind for
  // delete_leftovers.
  const fs::path fresh = photo_path(folder, id, ".new");
  if (!write_whole_file(fresh, bytes)) return Error("could not write " + fresh.filename().string());
  fs::rename(fresh, photo_path(folder, id, ".jpg"), error);
  if (error) return Error(error.message()).with_context("could not store the photo");
  return {};
}

Result<std::string> read_photo(const fs::path& folder, std::uint32_t id) {
  const fs::path path = photo_path(folder, id, ".jpg");
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return Error(error.message()).with_context("there is no such photo");
  if (size > kMaxPhotoFileBytes) return Error("the photo is too big").with_context("there is no such photo");
  // The limit is passed again because the file could have grown since its size was read.
  std::optional<std::string> bytes = read_whole_file(path, kMaxPhotoFileBytes);
  if (!bytes) return Error("the file could not be read").with_context("there is no such photo");
  return std::move(*bytes);
}

Result<std::string> read_photo_file(const fs::path& folder, std::uint32_t id) { return read_photo(folder, id); }

std::string photo_data_url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/jpeg;base64,";
  // Every three bytes become four characters, with the last group rounded up: 4 bytes need (4 + 2)
  // / 3 * 4 = 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[at]) << 16) | (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                            static_cast<unsigned char>(bytes[at + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    // One or two bytes remain and are padded to a group of four. A single 0xFF gives the indexes
    // 63 and 48, so "/w==".
    std::uint32_t n = static_cast<unsigned char>(bytes[at]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::uint32_t> photo_id_of(std::string_view name) {
  if (!is_valid_utf8(name) || !name.ends_with(".jpg")) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - 4);
  // A leading plus and leading zeros are accepted, so "+7.jpg" and "007.jpg" both mean photo 7.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the name is.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<PhotoFile> list_photo_files(const fs::path& folder) {
  std::vector<PhotoFile> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return files;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (const auto id = photo_id_of(name)) files.push_back({*id, entry.path()});
  }
  // A directory is read in no particular order; sorting by number puts 9 before 10, which sorting
  // by name would not.
  std::sort(files.begin(), files.end(), [](const PhotoFile& a, const PhotoFile& b) { return a.id < b.id; });
  return files;
}

std::vector<std::uint32_t> list_photo_ids(const fs::path& folder) {
  std::vector<std::uint32_t> ids;
  for (const PhotoFile& file : list_photo_files(folder)) ids.push_back(file.id);
  return ids;
}

// Looks only for the name save_photo gives; a file such as "007.jpg" is listed as photo 7 but not
// found here.
bool photo_exists(const fs::path& folder, std::uint32_t id) {
  std::error_code error;
  return fs::is_regular_file(photo_path(folder, id, ".jpg"), error);
}

void delete_photos(const fs::path& folder, const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return;
  for (const PhotoFile& file : list_photo_files(folder)) {
    if (std::find(ids.begin(), ids.end(), file.id) == ids.end()) continue;
    std::error_code error;
    // Removes the path as it was listed, since a name built from the id could miss a file like
    // "007.jpg".
    fs::remove(file.path, error);
    if (error) log_failure("a photo could not be taken away", Error(error.message()));
  }
}

void delete_leftovers(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  // The paths are gathered first, because it is unspecified whether a running directory iterator
  // notices files removed meanwhile.
  std::vector<fs::path> leftovers;
  for (const fs::directory_entry& entry : it)
    if (entry.path().extension() == ".new") leftovers.push_back(entry.path());
  for (const fs::path& path : leftovers) fs::remove(path, error);
}

void photo_remove(Host& host, std::uint32_t id) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  {
    std::lock_guard lock(store->party_mutex);
    // The id is added only once, however often the photo is taken away.
    if (store->party && std::find(store->party->removed_photos.begin(), store->party->removed_photos.end(), id) == store->party->removed_photos.end()) store->party->removed_photos.push_back(id);
  }
  store->party_changed.store(true);
  // The party lock is already released here. Dropping the photo and queuing the message share one
  // hold of the guests lock, so others using that lock see both or neither.
  std::lock_guard lock(store->guests_mutex);
  std::erase(store->guests.stored_photos, id);
  DoorsStore::send_to_room(store->guests, room_hide_message(id));
}

}  // namespace lvx
