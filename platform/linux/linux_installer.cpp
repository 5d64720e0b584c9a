#include "platform/linux/linux_installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

extern char** environ;

namespace lvx {
namespace {

namespace fs = std::filesystem;

// Each package gets a folder of this name followed by six random characters.
constexpr std::string_view kFolderPrefix = "lvx-update.";

Error system_error(std::string message, int code) {
  return error_with_cause(std::move(message), Error(std::strerror(code)));
}

Result<fs::path> parent_folder(const fs::path& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return error_with_cause("no folder for the installer", Error(ec.message()));
  return temp;
}

bool is_package_folder(const fs::path& folder, const fs::path& parent) {
  return folder.parent_path() == parent && folder.filename().string().starts_with(kFolderPrefix);
}

Status write_package(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return system_error("the installer could not be written", errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return system_error("the installer could not be written", code);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error("the installer could not be written", code);
  }
  if (::close(fd) != 0) return system_error("the installer could not be written", errno);
  return ok_status();
}

}  // namespace

LinuxInstaller::LinuxInstaller(std::filesystem::path parent) : parent_(std::move(parent)) {}

Result<std::filesystem::path> LinuxInstaller::prepare(std::string_view verified_package) {
  LVX_TRY_ASSIGN(const fs::path parent, parent_folder(parent_));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return error_with_cause("no folder for the installer", Error(ec.message()));
  // mkdtemp makes the folder with mode 0700, so no other user can swap the file inside.
  std::string folder = (parent / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (mkdtemp(folder.data()) == nullptr) return system_error("no folder for the installer", errno);
  const fs::path file = fs::path(folder) / "installer";
  if (Status written = write_package(file, verified_package); !written.ok()) {
    fs::remove_all(folder, ec);
    return std::move(written).error();
  }
  return file;
}

Status LinuxInstaller::clear_left_overs() {
  LVX_TRY_ASSIGN(const fs::path parent, parent_folder(parent_));
  std::error_code ec;
  if (!fs::exists(parent, ec)) return ok_status();
  auto context = [](const std::error_code& code) {
    return error_with_cause("an earlier update's installer could not be removed", Error(code.message()));
  };
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    if (!is_package_folder(folder, parent) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    fs::remove_all(folder, ec);
    if (ec) return context(ec);
  }
  if (ec) return context(ec);
  return ok_status();
}

Status LinuxInstaller::start(const std::filesystem::path& installer) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // Its own session, so it outlives us and gets no signal meant for our terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // None of our connections (the sound server, the session bus that holds the single-copy
  // name) may live on in the installer after we are gone.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string program = installer.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return system_error("the installer could not be started", rc);
  return ok_status();
}

Status LinuxInstaller::start_and_exit(const std::filesystem::path& installer) {
  if (Status started = start(installer); !started.ok()) {
    // The package is only worth its space while it may still run.
    LVX_TRY_ASSIGN(const fs::path parent, parent_folder(parent_));
    std::error_code ignored;
    if (is_package_folder(installer.parent_path(), parent)) fs::remove_all(installer.parent_path(), ignored);
    return started;
  }
  // The last save already ran in the shutdown sequence; destructors would race the
  // detached threads, so the process ends here.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace lvx
