#pragma once
// The six stored files of the data folder, each bound to its record, reader, writer and
// default. Loading never fails (a file that does not read is reported and moved aside);
// a failed save leaves the old file and hands back the system's error.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/lineup.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "app/records/settings.h"
#include "app/records/songs.h"
#include "common/result.h"

namespace lvx {

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kLineupFile = "lineup.json";
inline constexpr const char* kSongsFile = "songs.json";
inline constexpr const char* kPartyFile = "party.json";
inline constexpr const char* kPartiesFile = "parties.json";
inline constexpr const char* kRoomsFile = "rooms.json";

// Each takes the data folder.
Settings load_settings_file(const std::filesystem::path& data);
Status save_settings_file(const std::filesystem::path& data, const Settings& settings);

Lineup load_lineup_file(const std::filesystem::path& data);
Status save_lineup_file(const std::filesystem::path& data, const Lineup& lineup);

SongTunings load_songs_file(const std::filesystem::path& data);
Status save_songs_file(const std::filesystem::path& data, const SongTunings& tunings);

// None while no party is open; then the file holds null.
std::optional<OpenParty> load_party_file(const std::filesystem::path& data);

// What a "party.json" that does not read still tells of its party: the members that stand
// whole before the fault (the text may even end inside a character). Only a well-formed
// room code makes it worth anything.
struct PartyTraces {
  std::string code;
  std::string name;
  std::optional<std::uint64_t> opened;
  std::string folder;  // empty unless a safe folder name
};
std::optional<PartyTraces> party_traces(std::string_view text);
// Loads the open party; when the file does not read, `traces` gets what it still tells.
std::optional<OpenParty> load_party_file(const std::filesystem::path& data, std::optional<PartyTraces>& traces);
Status save_party_file(const std::filesystem::path& data, const std::optional<OpenParty>& party);

std::vector<PastParty> load_parties_file(const std::filesystem::path& data);
Status save_parties_file(const std::filesystem::path& data, const std::vector<PastParty>& parties);

std::vector<Left> load_rooms_file(const std::filesystem::path& data);
Status save_rooms_file(const std::filesystem::path& data, const std::vector<Left>& rooms);

}  // namespace lvx
