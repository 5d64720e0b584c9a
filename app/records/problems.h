#pragma once
// The failures shown to the user: closed sets of codes, some carrying a detail.

#include <cstdint>
#include <string>
#include <variant>

#include "audio/api/sound_types.h"

namespace lvx {

// A failure of the Spotify-backed commands and of the singers' line. Its cases stand in the
// order of the Spotify client's failures, so the n-th of those becomes the n-th code here.
struct Problem {
  enum class Code : std::uint8_t {
    SignedOut,
    WrongClientId,
    Cancelled,
    QuotaUsedUp,
    SlowDown,  // detail: seconds to wait
    Refused,   // detail: text
    NoPlayer,
    Offline,
    Other,  // detail: text
  };

  Code code = Code::Other;
  std::uint64_t seconds = 0;  // only for SlowDown
  std::string text;           // only for Refused and Other

  static Problem of(Code code) { return Problem{code, 0, {}}; }
  static Problem slow_down(std::uint64_t seconds) { return Problem{Code::SlowDown, seconds, {}}; }
  static Problem refused(std::string text) { return Problem{Code::Refused, 0, std::move(text)}; }
  static Problem other(std::string text) { return Problem{Code::Other, 0, std::move(text)}; }

  friend bool operator==(const Problem&, const Problem&) = default;
};

// The failure of opening the doors.
struct DoorProblem {
  enum class Code : std::uint8_t { NoPage, Other };

  Code code = Code::Other;
  std::string text;  // only for Other

  static DoorProblem no_page() { return DoorProblem{Code::NoPage, {}}; }
  static DoorProblem other(std::string text) { return DoorProblem{Code::Other, std::move(text)}; }

  friend bool operator==(const DoorProblem&, const DoorProblem&) = default;
};

}  // namespace lvx
