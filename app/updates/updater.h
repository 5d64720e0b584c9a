#pragma once
// The updater: reads the service's release document, compares versions, downloads the
// release and checks its minisign signature against the configured public key, and hands
// only a verified package to the installer.
//
// Threads: every call blocks on the network or the installer; the update jobs call them
// from their own threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/version.h"
#include "common/http.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/installer.h"
#include "ui/app_context.h"

namespace lvx {

// The update service's address with its access path segment, given to the build
// (LVX_UPDATE_SERVICE_BASE); empty by default, and then this copy does not update itself.
std::string_view update_service_base();

inline constexpr Millis kLookTimeout{20'000};
inline constexpr Millis kDownloadTimeout{900'000};
inline constexpr std::size_t kMaxReleaseDocumentBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 512u * 1024 * 1024;

struct UpdaterConfig {
  std::string service_base;  // the endpoint is this followed by "/latest.json"; empty: off
  std::string pubkey;        // base64 of a minisign public-key file
  // A release counts only when its signature's trusted comment names the release's version.
  bool require_signed_version = true;
  std::string running_version = std::string(kProgramVersion);
};

// The configuration's updater settings with the built-in service address.
UpdaterConfig updater_config(const ui::UpdaterSettings& settings);

// A newer release the service offers, as the check found it.
struct PendingUpdate {
  std::string version;
  std::string notes;  // empty when the release has none
  std::string url;
  std::string signature;
  friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};
const json::Record<PendingUpdate>& json_record(json::As<PendingUpdate>);

// "<base>/latest.json", checked to be an https address with a host; plain http only for a
// service on this computer (127.0.0.1, localhost, [::1]).
Result<std::string> update_endpoint(std::string_view service_base);

// The release when it is newer than the running version; none when it is not.
Result<std::optional<PendingUpdate>> look_for_update(HttpClient& http, const UpdaterConfig& config);

// Bytes whose signature verified against the configured key. Only download_update makes
// one, so nothing unverified can reach the installer.
class VerifiedPackage {
 public:
  const std::string& bytes() const { return bytes_; }
  const PendingUpdate& release() const { return release_; }

 private:
  friend Result<VerifiedPackage> verify_package(const UpdaterConfig&, const PendingUpdate&, std::string);
  VerifiedPackage(PendingUpdate release, std::string bytes) : release_(std::move(release)), bytes_(std::move(bytes)) {}

  PendingUpdate release_;
  std::string bytes_;
};

// Checks the bytes against the release's signature and the configured key: the key id, the
// file signature, the trusted comment's signature and, when required, the version it names.
Status check_package(const UpdaterConfig& config, const PendingUpdate& release, std::string_view bytes);
Result<VerifiedPackage> verify_package(const UpdaterConfig& config, const PendingUpdate& release, std::string bytes);

// Called with the bytes received so far and the announced length (0 when unknown).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

Result<VerifiedPackage> download_update(HttpClient& http, const UpdaterConfig& config, const PendingUpdate& release,
                                        const DownloadProgress& progress);

// Checks the package once more, prepares the installer, runs `before_exit` (the shutdown
// sequence) and starts the installer, which ends the process. Returns only on failure (or
// when a simulated installer returned).
Status install_update(const UpdaterConfig& config, const VerifiedPackage& package, Installer& installer,
                      const std::function<void()>& before_exit);

}  // namespace lvx
