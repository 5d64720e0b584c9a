#pragma once
// Finished parties and the relay rooms still to be closed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/party.h"

namespace lvx {

struct Loud {
  std::string singer;
  std::uint8_t applause = 0;

  friend bool operator==(const Loud&, const Loud&) = default;
};

struct Busy {
  std::string singer;
  std::uint64_t songs = 0;

  friend bool operator==(const Busy&, const Busy&) = default;
};

// A party's look back.
struct Recap {
  std::string name;
  std::uint64_t songs = 0;
  std::uint64_t singers = 0;
  std::vector<Loud> loudest;
  std::optional<Busy> busiest;

  friend bool operator==(const Recap&, const Recap&) = default;
};

struct PastParty {
  std::uint64_t opened = 0;
  std::string folder;
  Recap recap;
  std::vector<Sung> sung;

  friend bool operator==(const PastParty&, const PastParty&) = default;
};

// A relay room still to be closed after its party ended.
struct Left {
  std::string code;
  std::uint64_t opened = 0;
  std::string folder;
  std::uint64_t ended = 0;
  Recap recap;
  bool told = false;

  friend bool operator==(const Left&, const Left&) = default;
};

}  // namespace lvx
