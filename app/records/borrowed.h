#pragma once
// Stand-ins for the guest room client's plain types until that client lands; the fields
// and their order are the room's.

#include <cstdint>
#include <string>

namespace lvx {

enum class ReactionKind { clap, fire, heart, mic };

struct Guest {
  std::uint32_t id = 0;
  std::string name;
  bool here = false;

  friend bool operator==(const Guest&, const Guest&) = default;
};

struct Photo {
  std::uint32_t id = 0;
  std::uint32_t guest = 0;
  std::string name;
  bool me = false;

  friend bool operator==(const Photo&, const Photo&) = default;
};

}  // namespace lvx
