#pragma once
// Which of the account's playback devices is this computer's Spotify program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvx {

// One device of the Web API's device list.
struct Player {
  std::optional<std::string> id;
  std::string name;
  std::string type;
  bool is_restricted = false;

  friend bool operator==(const Player&, const Player&) = default;
};

// Of the unrestricted devices of type "computer" (any letter case): the first named like
// this computer (ASCII case ignored), else the only one, else none. A chosen device
// whose id is null gives none as well.
std::optional<std::string> choose_device(const std::vector<Player>& devices, std::string_view computer_name);

// ASCII letters compared without case; every other byte must be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace lvx
