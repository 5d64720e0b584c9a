#include "platform/linux/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lvx {

Result<bool> hold_lock_for_life(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return error_with_cause("the lock file could not be opened", Error(ec.message()));
  // Close-on-exec, so an update's installer or a launched browser never keeps it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error_with_cause("the lock file could not be opened", Error(std::strerror(errno)));
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return true;  // the descriptor stays open until the process ends
  const int code = errno;
  ::close(fd);
  if (code == EWOULDBLOCK) return false;
  return error_with_cause("the lock file could not be locked", Error(std::strerror(code)));
}

}  // namespace lvx
