#pragma once
// Checks on names read back from stored files before they reach the file system or the
// relay's addresses, and the codecs that apply them while reading.

#include <string>
#include <string_view>

#include "common/json.h"

namespace lvx {

// The length and alphabet of a party's room code (no "l", "o", "0" or "1").
inline constexpr std::size_t kPartyCodeLength = 12;
inline constexpr std::string_view kPartyCodeAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

bool is_party_code(std::string_view code);

// One path component that stays inside the folder it is joined to: not empty, no
// separator, not "." or "..", no NUL.
bool is_safe_folder_name(std::string_view name);

// A text that must pass `check` to read; written as any text.
template <bool (*check)(std::string_view), const char* expected>
struct CheckedText {
  static Status read(json::Input& in, std::string& out) {
    LVX_TRY_ASSIGN(json::Token t, in.next());
    if (t.kind != json::Kind::string) return in.type_error(t, "a string");
    if (!check(t.string)) return in.value_error(t, expected);
    out.assign(t.string);
    return {};
  }
  static void write(json::Output& out, const std::string& s) { out.string(s); }
};

inline constexpr char kPartyCodeExpected[] = "a party code";
inline constexpr char kFolderNameExpected[] = "a folder name";
using PartyCodeCodec = CheckedText<is_party_code, kPartyCodeExpected>;
using FolderNameCodec = CheckedText<is_safe_folder_name, kFolderNameExpected>;

}  // namespace lvx
