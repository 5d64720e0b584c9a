#pragma once
// The host's stored files in the data folder, through the records' JSON file store.

#include "app/lineup/stored_files.h"
#include "common/json_value.h"

namespace lvx {

class Host;

// Each path names its file in the data folder; the store takes the folder and the name.
class DataFolderFiles final : public StoredFiles {
 public:
  Settings load_settings_file(const std::filesystem::path& path) override;
  Status save_settings_file(const std::filesystem::path& path, const Settings& settings) override;
  Lineup load_lineup_file(const std::filesystem::path& path) override;
  Status save_lineup_file(const std::filesystem::path& path, const Lineup& lineup) override;
  SongTunings load_songs_file(const std::filesystem::path& path) override;
  Status save_songs_file(const std::filesystem::path& path, const SongTunings& songs) override;
};

// The change_settings command's body: a JSON object of settings to change.
Status change_settings(Host& host, const json::Value& patch);

}  // namespace lvx
