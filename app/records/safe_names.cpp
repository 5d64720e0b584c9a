/*
 * Tests names byte by byte: party codes against an allowed alphabet after a length check, folder
 * names against a few forbidden bytes and whole names.
 */
#include "app/records/safe_names.h"

namespace lvx {

bool is_party_code(std::string_view code) {
  if (code.size() != kPartyCodeLength) return false;
  for (char c : code) {
    if (kPartyCodeAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_safe_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace lvx
