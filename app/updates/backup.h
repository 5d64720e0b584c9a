#pragma once
// The copy of the data folder's JSON files taken before an update is installed, into
// "backup/<running version>"; the three most recently modified backups are kept.

#include <filesystem>

#include "common/result.h"

namespace lvx {

// The first error ends it. Only regular files ending in ".json" are copied; the photo
// folders of the parties are not.
Status back_up_data_files(const std::filesystem::path& data_folder);

}  // namespace lvx
