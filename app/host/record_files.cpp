/*
 * Adapts the host's file interface, which names whole paths, to a store that takes only the
 * folder: for "/data/x.json" it passes on "/data".
 */
#include "app/host/record_files.h"

#include "app/host/host.h"
#include "app/records/files.h"

namespace lvx {

Settings DataFolderFiles::load_settings_file(const std::filesystem::path& path) {
  // The lvx:: qualifier is needed here and in the methods below: the bare name would find the
  // member itself and recurse.
  return lvx::load_settings_file(path.parent_path());
}
Status DataFolderFiles::save_settings_file(const std::filesystem::path& path, const Settings& settings) {
  return lvx::save_settings_file(path.parent_path(), settings);
}
Lineup DataFolderFiles::load_lineup_file(const std::filesystem::path& path) {
  return lvx::load_lineup_file(path.parent_path());
}
Status DataFolderFiles::save_lineup_file(const std::filesystem::path& path, const Lineup& lineup) {
  return lvx::save_lineup_file(path.parent_path(), lineup);
}
SongTunings DataFolderFiles::load_songs_file(const std::filesystem::path& path) {
  return lvx::load_songs_file(path.parent_path());
}
Status DataFolderFiles::save_songs_file(const std::filesystem::path& path, const SongTunings& songs) {
  return lvx::save_songs_file(path.parent_path(), songs);
}

Status change_settings(Host& host, const json::Value& patch) {
  // The patch is merged into the settings the other overload hands in, not into a copy read
  // earlier.
  return change_settings(host, [&](const Settings& current) { return merge_settings_patch(current, patch); });
}

}  // namespace lvx
