#pragma once
// Where the program keeps its files for this user.

#include <filesystem>

#include "common/result.h"

namespace lvx {

// The application identifier; also the name of the data folder.
inline constexpr const char* kAppId = "app.lvx.vudev";

class Folders {
 public:
  virtual ~Folders() = default;
  // The per-user local application-data folder of the program (not created here).
  virtual Result<std::filesystem::path> data_folder() const = 0;
};

}  // namespace lvx
