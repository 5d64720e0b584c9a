/*
 * Connects the platform interfaces to getenv, getrandom, GIO and gethostname, and bundles these
 * backends with the others into one Platform. The data folder is worked out from the Environment
 * handed in, so other variables can be supplied in its place. A refusal by the system comes back
 * as an Error or an empty optional.
 */
#include "platform/linux/linux_platform.h"

#include <gio/gio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>

namespace lvx {

std::optional<std::string> LinuxEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> LinuxFolders::data_folder() const {
  // An empty or relative XDG_DATA_HOME is to be ignored, as the base-directory rules say.
  if (auto xdg = env_.get("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg) / kAppId;
  }
  auto home = env_.get("HOME");
  if (!home || home->empty()) return Error("neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(*home) / ".local" / "share" / kAppId;
}

// getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop resumes at
// the first unfilled byte until the span is full.
Status LinuxRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno)).with_context("could not get random bytes");
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Status LinuxLauncher::open_uri(std::string_view uri) {
  GError* error = nullptr;
  const std::string text(uri);
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  // The text is copied into a string because g_error_free releases the original.
  std::string message = error != nullptr && error->message != nullptr ? error->message : "no program opens it";
  if (error != nullptr) g_error_free(error);
  return Error(std::move(message));
}

std::optional<std::string> LinuxSystemInfo::host_name() const {
  // Zeroing the array and passing one byte less keeps the name terminated even if it is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

LinuxPlatform::LinuxPlatform() = default;

Platform LinuxPlatform::platform() {
  return Platform{system_clock(), env_, folders_, random_, secrets_, launcher_, system_, media_, processes_, desktop_, com_, sound_, awake_};
}

}  // namespace lvx
