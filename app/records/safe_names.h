#pragma once
// Checks on names read back from stored files before they reach the file system or the
// relay's addresses.

#include <string_view>

namespace lvx {

// The length and alphabet of a party's room code (no "l", "o", "0" or "1").
inline constexpr std::size_t kPartyCodeLength = 12;
inline constexpr std::string_view kPartyCodeAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

bool is_party_code(std::string_view code);

// One path component that stays inside the folder it is joined to: not empty, no
// separator, not "." or "..", no NUL.
bool is_safe_folder_name(std::string_view name);

}  // namespace lvx
