// The update service's answers arrive from the network: the release document, the
// versions in it and the signature text must be read without a crash whatever they hold.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updates/minisign.h"
#include "app/updates/release.h"
#include "app/updates/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)lvx::read_minisign_key(text);
  if (auto signature = lvx::read_minisign_signature(text); signature.ok()) {
    lvx::MinisignKey key;
    key.key_id = signature->key_id;
    (void)lvx::verify_minisign(key, *signature, text);
  }

  if (auto document = lvx::json::parse<lvx::ReleaseDocument>(text); document.ok()) {
    (void)lvx::pick_download(*document, "linux-x86_64");
  }

  if (auto version = lvx::parse_version(text); version.ok()) {
    if (lvx::compare_versions(*version, *version) != 0) std::abort();
    const lvx::SemVer running = lvx::parse_version("0.4.0").value();
    if ((lvx::compare_versions(*version, running) < 0) != (lvx::compare_versions(running, *version) > 0)) std::abort();
  }
  (void)lvx::names_version(text, "0.5.0");
  return 0;
}
