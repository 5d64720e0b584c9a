#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/linux/linux_platform.h"

namespace lvx {
namespace {

// "pid (name) state ppid ...": the name may itself hold blanks and parentheses, so it
// runs to the last ")".
std::optional<ProcessInfo> read_stat(const std::filesystem::path& dir) {
  // Close-on-exec like every descriptor of the program: a child started meanwhile takes
  // none along.
  const int fd = ::open((dir / "stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo info;
  info.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  std::uint64_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  const std::string pid_text = text.substr(0, open);
  std::uint64_t pid = 0;
  auto [ptr, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || pid > UINT32_MAX || parent > UINT32_MAX) return std::nullopt;
  info.pid = static_cast<std::uint32_t>(pid);
  info.parent = static_cast<std::uint32_t>(parent);
  return info;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::vector<ProcessInfo>> LinuxProcesses::list_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return Error(ec.message()).with_context("could not list the processes");
  std::vector<ProcessInfo> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Error(ec.message()).with_context("could not list the processes");
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read; it is then simply not listed.
    if (auto info = read_stat(it->path())) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<std::filesystem::path> LinuxProcesses::find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  const auto path_var = env_.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path_var.size()) {
    const auto end = std::min(path_var.find(':', start), path_var.size());
    const std::string dir = path_var.substr(start, end - start);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Status LinuxProcesses::start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Everything the children need is made before the fork: after it only async-signal-safe
  // calls are allowed in a threaded program.
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error(std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Error(std::strerror(err));
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(1);
    }
    if (grandchild == 0) {
      ::execv(argv[0], argv.data());
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) return Error(std::strerror(err));
  return {};
}

}  // namespace lvx
