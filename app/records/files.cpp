#include "app/records/files.h"

#include "app/store/file_store.h"

namespace lvx {

Settings load_settings_file(const std::filesystem::path& data) {
  return load_json_file(data / kSettingsFile, Settings::defaults(), parse_settings);
}
Status save_settings_file(const std::filesystem::path& data, const Settings& settings) {
  return save_json_file(data / kSettingsFile, settings);
}

Lineup load_lineup_file(const std::filesystem::path& data) {
  return load_json_file(data / kLineupFile, Lineup{}, parse_lineup);
}
Status save_lineup_file(const std::filesystem::path& data, const Lineup& lineup) {
  return save_json_file(data / kLineupFile, lineup);
}

SongTunings load_songs_file(const std::filesystem::path& data) {
  return load_json_file(data / kSongsFile, SongTunings{}, parse_songs);
}
Status save_songs_file(const std::filesystem::path& data, const SongTunings& tunings) {
  return save_json_file(data / kSongsFile, tunings);
}

std::optional<OpenParty> load_party_file(const std::filesystem::path& data) {
  return load_json_file(data / kPartyFile, std::optional<OpenParty>{}, parse_party);
}
Status save_party_file(const std::filesystem::path& data, const std::optional<OpenParty>& party) {
  return save_json_file(data / kPartyFile, party);
}

std::vector<PastParty> load_parties_file(const std::filesystem::path& data) {
  return load_json_file(data / kPartiesFile, std::vector<PastParty>{}, parse_parties);
}
Status save_parties_file(const std::filesystem::path& data, const std::vector<PastParty>& parties) {
  return save_json_file(data / kPartiesFile, parties);
}

std::vector<Left> load_rooms_file(const std::filesystem::path& data) {
  return load_json_file(data / kRoomsFile, std::vector<Left>{}, parse_rooms);
}
Status save_rooms_file(const std::filesystem::path& data, const std::vector<Left>& rooms) {
  return save_json_file(data / kRoomsFile, rooms);
}

}  // namespace lvx
