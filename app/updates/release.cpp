/*
 * Describes the release document's JSON fields and picks the download for a target out of it.
 * release_target gives a name fixed at compile time by the processor macros, and pick_download
 * looks a target up in three steps, from the exact entry to the top-level pair.
 */
#include "app/updates/release.h"

namespace lvx {

const json::Record<ReleaseDownload>& json_record(json::As<ReleaseDownload>) {
  // Built on first use and kept until the program ends, so the returned reference stays valid.
  static const auto record = json::Record<ReleaseDownload>("ReleaseDownload",  //
                                                           json::field("url", &ReleaseDownload::url),
                                                           json::field("signature", &ReleaseDownload::signature))
                                 .object_only();
  return record;
}

const json::Record<ReleaseDocument>& json_record(json::As<ReleaseDocument>) {
  static const auto record =
      json::Record<ReleaseDocument>("ReleaseDocument",                                              //
                                    json::field("version", &ReleaseDocument::version),              //
                                    json::field("notes", &ReleaseDocument::notes),                  //
                                    json::field("pub_date", &ReleaseDocument::pub_date),            //
                                    json::field("platforms", &ReleaseDocument::platforms),          //
                                    json::field("url", &ReleaseDocument::url),                      //
                                    json::field("signature", &ReleaseDocument::signature))
          .object_only();
  return record;
}

std::string_view release_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<ReleaseDownload> pick_download(const ReleaseDocument& document, std::string_view target) {
  if (document.platforms) {
    const auto& platforms = *document.platforms;
    if (auto it = platforms.find(std::string(target)); it != platforms.end()) return it->second;
    // With the dash, "linux-armv7" matches "linux-armv7-deb" but not "linux-armv7l".
    const std::string prefix = std::string(target) + "-";
    for (const auto& [name, download] : platforms) {
      // The map is sorted by name, so "-appimage" wins over "-deb" wherever they stood in the
      // document.
      if (name.rfind(prefix, 0) == 0) return download;
    }
  }
  // Also reached when "platforms" is there but has no match; one half of the pair alone does not
  // count.
  if (document.url && document.signature) return ReleaseDownload{*document.url, *document.signature};
  return Error("the release has no download for " + std::string(target));
}

}  // namespace lvx
