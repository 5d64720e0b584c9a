#include "app/store/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "common/log.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;

std::mutex& save_lock() {
  static std::mutex m;
  return m;
}

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

Error system_error() { return Error(system_text(errno)); }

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

fs::path broken_file_path(const fs::path& path) {
  fs::path name = path.stem();
  name += ".broken";
  name += path.extension();
  return path.parent_path() / name;
}

void set_broken_file_aside(const fs::path& path, std::string_view reason) {
  log_line(path.string() + " could not be read: " + std::string(reason));
  if (std::rename(path.c_str(), broken_file_path(path).c_str()) != 0) {
    log_line("and could not be moved aside: " + system_text(errno));
  }
}

std::optional<std::string> load_json_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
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

  const fs::path temp = folder / "new.json";
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return system_error();
  LVX_TRY(write_all(file.get(), text));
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
