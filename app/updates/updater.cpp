#include "app/updates/updater.h"

#include <algorithm>

#include "app/updates/minisign.h"
#include "app/updates/release.h"

namespace lvx {
namespace {

HttpRequest update_request(std::string url, Millis timeout, std::size_t max_bytes) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.max_body_bytes = max_bytes;
  request.header("User-Agent", std::string(kUpdateUserAgent));
  return request;
}

}  // namespace

#ifndef LVX_UPDATE_SERVICE_BASE
#define LVX_UPDATE_SERVICE_BASE ""
#endif

std::string_view update_service_base() { return LVX_UPDATE_SERVICE_BASE; }

UpdaterConfig updater_config(const ui::UpdaterSettings& settings) {
  return UpdaterConfig{std::string(update_service_base()), settings.pubkey, settings.require_signed_version,
                       std::string(kProgramVersion)};
}

const json::Record<PendingUpdate>& json_record(json::As<PendingUpdate>) {
  static const auto record = json::Record<PendingUpdate>("PendingUpdate",                         //
                                                         json::field("version", &PendingUpdate::version),
                                                         json::field("notes", &PendingUpdate::notes),
                                                         json::field("url", &PendingUpdate::url),
                                                         json::field("signature", &PendingUpdate::signature))
                                 .object_only();
  return record;
}

namespace {

// A service on this computer: a test's, reached without leaving the machine.
bool on_this_computer(std::string_view authority) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!authority.starts_with(name)) continue;
    const std::string_view port = authority.substr(name.size());
    if (port.empty()) return true;
    if (port.front() != ':' || port.size() == 1) return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

Result<std::string> update_endpoint(std::string_view service_base) {
  std::string endpoint = std::string(service_base) + "/latest.json";
  const std::size_t scheme_end = endpoint.find("://");
  const std::string_view scheme = std::string_view(endpoint).substr(0, scheme_end);
  if (scheme_end == std::string::npos || (scheme != "https" && scheme != "http")) {
    return Error("the update address " + endpoint + " is not a web address");
  }
  const std::string_view rest = std::string_view(endpoint).substr(scheme_end + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == ':') return Error("the update address " + endpoint + " names no host");
  for (char c : endpoint) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return Error("the update address " + endpoint + " holds a blank or a control character");
    }
  }
  // The release document says what gets installed; on the way it must not be changed.
  if (scheme == "http" && !on_this_computer(host)) {
    return Error("the update address " + endpoint + " is not a secure address");
  }
  return endpoint;
}

Result<std::optional<PendingUpdate>> look_for_update(HttpClient& http, const UpdaterConfig& config) {
  LVX_TRY_ASSIGN(const std::string endpoint, update_endpoint(config.service_base));
  LVX_TRY(read_minisign_key(config.pubkey).with_context("the updater has no usable public key"));
  LVX_TRY_ASSIGN(const SemVer running,
                 parse_version(config.running_version).with_context("the running version is not readable"));

  auto answer = http.send(update_request(endpoint, kLookTimeout, kMaxReleaseDocumentBytes));
  if (!answer) return std::move(answer).error().with_context("no release document from " + endpoint);
  if (!answer->is_success()) {
    return Error("the release document at " + endpoint + " was answered " + status_text(answer->status));
  }
  LVX_TRY_ASSIGN(const ReleaseDocument document,
                 json::parse<ReleaseDocument>(answer->body).with_context("the release document is not readable"));
  LVX_TRY_ASSIGN(const SemVer offered,
                 parse_version(document.version).with_context("the release document is not readable"));
  if (compare_versions(offered, running) <= 0) return std::optional<PendingUpdate>();
  LVX_TRY_ASSIGN(const ReleaseDownload download, pick_download(document, release_target()));
  return std::optional<PendingUpdate>(
      PendingUpdate{document.version, document.notes.value_or(""), download.url, download.signature});
}

Status check_package(const UpdaterConfig& config, const PendingUpdate& release, std::string_view bytes) {
  LVX_TRY_ASSIGN(const MinisignKey key, read_minisign_key(config.pubkey));
  LVX_TRY_ASSIGN(const MinisignSignature signature, read_minisign_signature(release.signature));
  LVX_TRY_ASSIGN(const std::string trusted_comment, verify_minisign(key, signature, bytes));
  // Read only now that its own signature verified.
  if (config.require_signed_version && !names_version(trusted_comment, release.version)) {
    return Error("the signature is not for the version " + release.version);
  }
  return ok_status();
}

Result<VerifiedPackage> verify_package(const UpdaterConfig& config, const PendingUpdate& release, std::string bytes) {
  LVX_TRY(check_package(config, release, bytes));
  return VerifiedPackage(release, std::move(bytes));
}

Result<VerifiedPackage> download_update(HttpClient& http, const UpdaterConfig& config, const PendingUpdate& release,
                                        const DownloadProgress& progress) {
  HttpRequest request = update_request(release.url, kDownloadTimeout, kMaxPackageBytes);
  request.on_progress = progress;
  auto answer = http.send(request);
  if (!answer) return std::move(answer).error().with_context("the download failed");
  if (!answer->is_success()) return Error("the download was answered " + status_text(answer->status));
  return verify_package(config, release, std::move(answer->body)).with_context("the download is not trusted");
}

Status install_update(const UpdaterConfig& config, const VerifiedPackage& package, Installer& installer,
                      const std::function<void()>& before_exit) {
  LVX_TRY(check_package(config, package.release(), package.bytes()).with_context("the package is not trusted"));
  LVX_TRY_ASSIGN(const std::filesystem::path prepared,
                 installer.prepare(package.bytes()).with_context("the installer could not be prepared"));
  if (before_exit) before_exit();
  return installer.start_and_exit(prepared);
}

}  // namespace lvx
