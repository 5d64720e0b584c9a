/*
 * Keeps the packed files sorted by path, so that find can use a binary search, which depends on
 * that order.
 */
#include "ui/asset_table.h"

#include <algorithm>

namespace lvx::ui {

AssetTable::AssetTable(std::vector<Asset> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound may stop at the next larger path, so only an equal one counts.
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace lvx::ui
