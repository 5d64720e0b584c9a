/*
 * Loads text files whole and saves them by replacement. Whatever load_json_text cannot use goes to
 * set_broken_file_aside, which asks broken_copies for the numbers taken and broken_file_path for
 * the new name. A save passes through a temporary file, a flush, a rename and a flush of the
 * folder, in that order and under one lock.
 */
#include "app/store/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "common/log.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;

// A static inside a function is built on first use, so a save made during program start finds it
// ready.
std::mutex& save_lock() {
  static std::mutex m;
  return m;
}

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Reads errno, so it must directly follow the failed call. In a return statement it runs before
// the Fd destructors, whose close could change errno.
Error system_error() { return Error(system_text(errno)); }

// Owns one descriptor. It may hold the negative result of a failed open, which is then not closed;
// a copy would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write may take fewer bytes than offered: if 60 of 100 are taken, the loop goes on with the other
// 40. A call interrupted by a signal is repeated.
Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// For "settings.json" and 2 the parts are "settings", ".broken", ".2" and ".json".
fs::path broken_file_path(const fs::path& path, std::uint64_t number) {
  fs::path name = path.stem();
  name += ".broken";
  if (number > 1) name += "." + std::to_string(number);
  name += path.extension();
  return path.parent_path() / name;
}

std::vector<BrokenCopy> broken_copies(const fs::path& path) {
  const std::string stem = path.stem().string() + ".broken";
  const std::string extension = path.extension().string();
  std::vector<BrokenCopy> copies;
  std::error_code ec;
  // A bare file name has an empty parent, which stands for the current folder.
  fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  if (ec) return copies;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because start and ending may overlap: for a file "x.broken" its
    // own name matches both, and the subtraction below would wrap.
    if (name.size() < stem.size() + extension.size() || !name.starts_with(stem) || !name.ends_with(extension)) continue;
    const std::string_view middle = std::string_view(name).substr(stem.size(), name.size() - stem.size() - extension.size());
    std::uint64_t number = 1;
    if (!middle.empty()) {
      // At most 18 digits fit, so the number cannot overflow. A leading zero is refused, so "09"
      // is not taken for copy 9.
      if (middle.size() < 2 || middle.size() > 19 || middle[0] != '.' || middle[1] == '0') continue;
      number = 0;
      bool digits = true;
      for (char c : middle.substr(1)) {
        if (c < '0' || c > '9') digits = false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // ".1" is refused too, since the first copy carries no number.
      if (!digits || number < 2) continue;
    }
    copies.push_back({number, entry.path()});
  }
  // Sorted by number, not by name, so 10 comes after 9. Callers rely on the last being the highest
  // and the first the oldest.
  std::sort(copies.begin(), copies.end(), [](const BrokenCopy& a, const BrokenCopy& b) { return a.number < b.number; });
  return copies;
}

void set_broken_file_aside(const fs::path& path, std::string_view reason) {
  const std::string report = path.string() + " could not be read: " + std::string(reason);
  std::vector<BrokenCopy> copies = broken_copies(path);
  // One past the highest rather than the count: with copies 4 to 8 left the next is 9.
  std::uint64_t number = copies.empty() ? 1 : copies.back().number + 1;
  // Never over an earlier copy: it may hold the only record of what was lost.
  int moved = -1;
  int error = 0;
  fs::path copy;
  // A name taken since the folder was listed gives EEXIST, and the next number is tried.
  for (int tries = 0; tries < 8; ++tries, ++number) {
    copy = broken_file_path(path, number);
    moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);
    error = errno;
    if (moved != 0 && (error == EINVAL || error == ENOSYS)) {
      // A file system without that flag: look first, then move.
      std::error_code ec;
      if (fs::exists(copy, ec)) continue;
      moved = std::rename(path.c_str(), copy.c_str());
      error = errno;
    }
    if (moved == 0 || error != EEXIST) break;
  }
  if (moved != 0) {
    log_line(report);
    log_line("and could not be moved aside: " + system_text(error));
    return;
  }
  log_line(report + "; moved aside as " + copy.string());
  copies.push_back({number, copy});
  // Adding on the left avoids an unsigned wrap with fewer than five copies. With six, just index 0
  // is removed.
  for (std::size_t i = 0; i + kBrokenCopiesKept < copies.size(); ++i) {
    std::error_code ignored;
    // A copy can be a folder, because a folder found at the path is moved aside as it is.
    fs::remove_all(copies[i].path, ignored);
  }
}

std::optional<std::string> load_json_text(const fs::path& path, const std::function<void(std::string_view)>& not_text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // ENOTDIR means that a parent in the path is a plain file, so this file cannot exist either.
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    // A file that is there but cannot be read would otherwise be replaced by the next save.
    set_broken_file_aside(path, system_text(error));
    return std::nullopt;
  }
  Fd file(fd);
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_broken_file_aside(path, system_text(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!json::is_valid_utf8(text)) {
    if (not_text) not_text(text);
    set_broken_file_aside(path, "the text is not valid UTF-8");
    return std::nullopt;
  }
  return text;
}

Status save_json_text(const fs::path& path, std::string_view text) {
  std::lock_guard lock(save_lock());
  const fs::path folder = path.parent_path();
  if (folder.empty()) return Error("the file has no folder");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(ec.message());

  // In the same folder because rename cannot cross file systems. O_TRUNC clears what a failed save
  // may have left there.
  const fs::path temp = folder / "new.json";
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return system_error();
  LVX_TRY(write_all(file.get(), text));
  // Flushed before the rename; otherwise a power cut could leave the target's name on content that
  // had not reached the disk.
  if (::fsync(file.get()) != 0) return system_error();
  if (std::rename(temp.c_str(), path.c_str()) != 0) return system_error();

  // The rename itself lives in the folder: flush it too, or a power cut may undo the save.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return system_error();
  // Some file systems cannot flush a folder (EINVAL); the rename stands there anyway.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return system_error();
  return {};
}

}  // namespace lvx
