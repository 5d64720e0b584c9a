#pragma once
// The release document of the update service ("latest.json") and the choice of this
// computer's download in it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace lvx {

struct ReleaseDownload {
  std::string url;
  std::string signature;  // minisign signature of the download (the file's text or its base64)
};

struct ReleaseDocument {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleaseDownload>> platforms;
  // For a document without "platforms".
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

const json::Record<ReleaseDownload>& json_record(json::As<ReleaseDownload>);
const json::Record<ReleaseDocument>& json_record(json::As<ReleaseDocument>);

// This build's target in the document's naming, as in "linux-x86_64".
std::string_view release_target();

// The entry named exactly `target`, else the first entry named `target` followed by "-"
// and an installer kind, else the top-level pair.
Result<ReleaseDownload> pick_download(const ReleaseDocument& document, std::string_view target);

}  // namespace lvx
