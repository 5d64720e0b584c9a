/*
 * Lists the processes of one user and login session from a /proc tree, finds programs on PATH and
 * starts them detached. A listing reads each numbered folder's stat file first, then looks up the
 * owner by process number and start time in a cache, going to the folder's owner, status and
 * sessionid for a process it has not met. One mutex covers the cache for the whole walk. Starting
 * a program forks twice and learns through a pipe whether the exec worked.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/linux/linux_platform.h"
#include "platform/proc_stat.h"

namespace lvx {
namespace {

// The audit system's mark for a process outside any login session.
constexpr std::uint64_t kNoLoginSession = 4'294'967'295;

// A small file of /proc read whole with plain system calls: a process that ends between
// the listing and the read fails the read (ESRCH), which is no exception but an absent
// process. Empty when it cannot be read.
std::string_view read_small(int dir_fd, const char* path, char* buffer, std::size_t size) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // A read may return less than the whole file, so reading goes on to the end of the file or a
  // full buffer; an error drops what was gathered, so a half-read file is not taken for a whole
  // one.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) got = 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {buffer, got};
}

// Parsing stops at the first character that is no digit, so "3\n" gives 3. Text without leading
// digits, or a number too large for 64 bits, gives nothing.
std::optional<std::uint64_t> number_at(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The real user from "Uid:\treal\teffective...".
std::optional<std::uint32_t> real_uid(std::string_view status) {
  // The leading newline ties the match to the start of a line; the five characters matched are
  // skipped before the number is looked for.
  const auto at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + 5);
  const auto begin = rest.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  const auto uid = number_at(rest.substr(begin));
  if (!uid || *uid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*uid);
}

std::optional<std::uint32_t> login_session(int dir_fd, const std::string& pid_dir) {
  char buffer[32];
  const auto text = read_small(dir_fd, (pid_dir + "/sessionid").c_str(), buffer, sizeof buffer);
  const auto session = number_at(text);
  // The mark itself and anything above it count as no session, so the largest session accepted is
  // 4294967294, which fits the 32-bit result.
  if (!session || *session >= kNoLoginSession) return std::nullopt;
  return static_cast<std::uint32_t>(*session);
}

// A folder can carry the execute permission too, so the regular-file test is needed besides
// access.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Remembers for each process number whether it belongs in the list. The start time tells a process
// from a later one that was given the same number.
struct LinuxProcesses::OwnerCache {
  struct Seen {
    std::uint64_t start = 0;
    bool ours = false;
    // The last listing that met this process; 0 marks an entry just created, as listings count
    // from 1.
    std::uint64_t round = 0;
  };
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Seen> seen;  // guarded by mutex
  std::uint64_t round = 0;                       // guarded by mutex
};

LinuxProcesses::LinuxProcesses(const Environment& env)
    : env_(env), proc_root_("/proc"), owners_(std::make_unique<OwnerCache>()) {
  self_.uid = static_cast<std::uint32_t>(::getuid());
  const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    self_.session = login_session(fd, "self");
    ::close(fd);
  }
}

LinuxProcesses::LinuxProcesses(const Environment& env, std::filesystem::path proc_root, ProcessOwner self)
    : env_(env), proc_root_(std::move(proc_root)), self_(self), owners_(std::make_unique<OwnerCache>()) {}

LinuxProcesses::~LinuxProcesses() = default;

Result<std::vector<ProcessInfo>> LinuxProcesses::list_processes() {
  const int dir_fd = ::open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Error(std::strerror(errno)).with_context("could not list the processes");
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    // close may overwrite errno, so the reason is saved first.
    const int err = errno;
    ::close(dir_fd);
    return Error(std::strerror(err)).with_context("could not list the processes");
  }
  std::vector<ProcessInfo> out;
  std::lock_guard lock(owners_->mutex);
  const std::uint64_t round = ++owners_->round;
  char buffer[2048];
  char status[4096];
  std::string pid_dir;
  std::size_t listed = 0;
  // A failure in the middle of the walk ends it; what was listed so far is the list.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    pid_dir.assign(name);
    const auto stat = parse_proc_stat(read_small(dir_fd, (pid_dir + "/stat").c_str(), buffer, sizeof buffer));
    if (!stat) continue;  // ended meanwhile
    const auto pid = static_cast<std::uint32_t>(stat->pid);
    // Creates an empty entry when the number is new, which is why a failure below has to erase it
    // again.
    auto& seen = owners_->seen[pid];
    if (seen.round == 0 || seen.start != stat->start) {
      // A process not seen before: whose is it? The folder's owner is the effective user
      // (or root for a process that may not be inspected); the real one is in "status".
      struct stat st {};
      if (::fstatat(dir_fd, pid_dir.c_str(), &st, 0) != 0) {
        owners_->seen.erase(pid);
        continue;
      }
      std::optional<std::uint32_t> uid = static_cast<std::uint32_t>(st.st_uid);
      if (*uid != self_.uid) uid = real_uid(read_small(dir_fd, (pid_dir + "/status").c_str(), status, sizeof status));
      bool ours = uid == self_.uid;
      if (ours && self_.session) {
        const auto session = login_session(dir_fd, pid_dir);
        // A process without a session of its own is kept: with ours being 3, a process in 3 or in
        // none is listed and one in 4 is not.
        ours = !session || *session == *self_.session;
      }
      seen.start = stat->start;
      seen.ours = ours;
    }
    // Set for other users' processes too, so that their cached answers survive the clean-up below.
    seen.round = round;
    // The cache is cut back once it holds more than twice this count plus 256 entries: with 300
    // processes read, above 856.
    ++listed;
    if (seen.ours) out.push_back(ProcessInfo{std::string(stat->name), pid, static_cast<std::uint32_t>(stat->parent)});
  }
  // Forget processes that have ended, now and then.
  if (owners_->seen.size() > 2 * listed + 256)
    std::erase_if(owners_->seen, [&](const auto& e) { return e.second.round != round; });
  // fdopendir handed dir_fd over to the stream, so closedir closes both.
  if (::closedir(dir) != 0) return Error(std::strerror(errno)).with_context("could not list the processes");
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
    // With "/a::/b" the pieces are "/a", an empty one that is skipped, and "/b"; then start
    // becomes 7, past the size of 6, and the loop ends.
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
  // The pointers lead into the strings of storage, so storage must not change from here until the
  // exec.
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int report[2];
  // Close-on-exec makes the pipe tell the outcome: a successful exec closes the last write end and
  // the parent reads end of file, while a failure sends an errno value through it.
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
    // The first child leaves at once, so the program is handed to another parent and the wait
    // below is short.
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
  // The read can only reach end of file because the parent has closed its own write end above.
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) return Error(std::strerror(err));
  return {};
}

}  // namespace lvx
