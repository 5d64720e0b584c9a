#pragma once
// The stored files the party host loads once and saves by its tick. Loading never fails:
// a missing or unreadable file gives the record's default (the store reports and moves a
// broken file aside itself). The program binds these to the JSON file store; tests bind
// them to files in memory.

#include <filesystem>

#include "app/records/lineup.h"
#include "app/records/settings.h"
#include "app/records/songs.h"
#include "common/result.h"

namespace lvx {

class StoredFiles {
 public:
  virtual ~StoredFiles() = default;
  virtual Settings load_settings_file(const std::filesystem::path& path) = 0;
  virtual Status save_settings_file(const std::filesystem::path& path, const Settings& settings) = 0;
  virtual Lineup load_lineup_file(const std::filesystem::path& path) = 0;
  virtual Status save_lineup_file(const std::filesystem::path& path, const Lineup& lineup) = 0;
  virtual SongTunings load_songs_file(const std::filesystem::path& path) = 0;
  virtual Status save_songs_file(const std::filesystem::path& path, const SongTunings& songs) = 0;
};

}  // namespace lvx
