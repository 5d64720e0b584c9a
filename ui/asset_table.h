#pragma once
// The pages' files as built into the program: each entry is a path ("/index.html",
// "/assets/control-….js") and the file's bytes compressed with brotli. The table only
// refers to read-only data; the bytes are inflated per request (see AppContext::serve).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lvx::ui {

struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
  std::size_t plain_size = 0;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<Asset> entries);

  // The entry whose path is exactly `path`, or null.
  const Asset* find(std::string_view path) const;
  const std::vector<Asset>& entries() const { return entries_; }

 private:
  std::vector<Asset> entries_;  // sorted by path
};

// The front end's build output, packed at build time (tools/asset_pack).
AssetTable embedded_assets();

}  // namespace lvx::ui
