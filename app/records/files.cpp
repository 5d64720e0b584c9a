/*
 * Ties each stored file's name to its parser, its default and the file store, so callers pass the
 * data folder and, for a save, the record. Loads go through load_json_file with the default and
 * the parser; saves go through save_json_file and hand on its Status. The open party has a second
 * load with a callback, which runs party_traces over text that did not parse, so that a damaged
 * file can still tell which party it belonged to.
 */
#include "app/records/files.h"

#include "app/records/safe_names.h"
#include "app/store/file_store.h"
#include "common/json_reader.h"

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

// An empty optional is both the default and the reading of a stored null, so the result alone does
// not tell "no party" from "file did not read". The overload with traces helps to tell them apart.
std::optional<OpenParty> load_party_file(const std::filesystem::path& data) {
  return load_json_file(data / kPartyFile, std::optional<OpenParty>{}, parse_party);
}
// Walks the top-level object token by token, because parse_party gives no record at all once one
// member is wrong. Any fault ends the loop and keeps what was gathered so far. For a text cut
// after `"opened":5,"rules":{` the skip of the rules fails, and opened stays 5 along with any
// earlier members.
std::optional<PartyTraces> party_traces(std::string_view text) {
  json::TextInput in(text);
  Result<json::Token> top = in.next();
  if (!top.ok() || top.value().kind != json::Kind::object) return std::nullopt;
  PartyTraces traces;
  for (;;) {
    Result<std::optional<std::string_view>> key = in.next_key();
    // A fault and the closing brace end the walk alike; text after the object is not looked at.
    if (!key.ok() || !key.value()) break;
    const std::string name(*key.value());
    if (name == "code" || name == "name" || name == "folder" || name == "opened") {
      Result<json::Token> value = in.next();
      if (!value.ok()) break;
      const json::Token& t = value.value();
      // next() has taken only the opening bracket here, so going on would read the nested value's
      // keys as if they were the party's.
      if (t.kind == json::Kind::array || t.kind == json::Kind::object) break;
      if (name == "opened") {
        // A number cut by the end of the text may have lost digits.
        const bool whole = t.number_text.data() + t.number_text.size() < text.data() + text.size();
        // The pointer comparison relies on number_text being a view into text. `"opened":17` at
        // the very end is dropped, since it may have been 1700; with a comma after it, 17 counts.
        if (t.kind == json::Kind::number && t.number.form == json::Number::Form::unsigned_integer && whole)
          traces.opened = t.number.u;
      } else if (t.kind == json::Kind::string) {
        std::string& out = name == "code" ? traces.code : name == "name" ? traces.name : traces.folder;
        out.assign(t.string);
      }
    } else if (!in.skip().ok()) {
      break;
    }
  }
  // Checked after the loop because the code may stand anywhere among the members. A bad code
  // discards everything, a bad folder only itself.
  if (!is_party_code(traces.code)) return std::nullopt;
  if (!is_safe_folder_name(traces.folder)) traces.folder.clear();
  return traces;
}

// traces is assigned only inside the callback, so after a load that succeeds it still holds
// whatever the caller passed in.
std::optional<OpenParty> load_party_file(const std::filesystem::path& data, std::optional<PartyTraces>& traces) {
  return load_json_file(data / kPartyFile, std::optional<OpenParty>{}, parse_party,
                        [&](std::string_view text) { traces = party_traces(text); });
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
