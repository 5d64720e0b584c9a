/*
 * Picks this computer's entry from the account's device list: it narrows the list to unrestricted
 * computers, then prefers a name match over a lone candidate. Letter case is folded byte by byte,
 * without the locale.
 */
#include "spotify/devices.h"

namespace lvx {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> choose_device(const std::vector<Player>& devices, std::string_view computer_name) {
  std::vector<const Player*> kept;
  for (const auto& device : devices) {
    if (!device.is_restricted && equals_ignoring_ascii_case(device.type, "computer")) kept.push_back(&device);
  }
  const Player* chosen = nullptr;
  for (const Player* device : kept) {
    if (equals_ignoring_ascii_case(device->name, computer_name)) {
      chosen = device;
      break;
    }
  }
  // With two or more computers and no name match, a pick would be a guess, so none is made.
  if (chosen == nullptr && kept.size() == 1) chosen = kept.front();
  if (chosen == nullptr) return std::nullopt;
  return chosen->id;
}

}  // namespace lvx
