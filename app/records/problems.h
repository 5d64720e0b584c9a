#pragma once
// The failures shown to the user: closed sets of codes, some carrying a detail. Each is
// written as an object whose first key "code" holds the word; only a case that carries a
// value adds "detail".

#include <cstdint>
#include <string>

#include "app/records/enums.h"
#include "common/json.h"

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

std::string_view problem_code_word(Problem::Code code);
std::string_view door_problem_code_word(DoorProblem::Code code);
std::string_view problem_kind_code_word(ProblemKind::Code code);

// The objects a failed command rejects its call with.
json::Value problem_value(const Problem& problem);
json::Value door_problem_value(const DoorProblem& problem);

}  // namespace lvx

namespace lvx::json {

// Written only: no stored file or argument holds a failure.
template <>
struct Codec<Problem> {
  static void write(Output& out, const Problem& p);
};
template <>
struct Codec<DoorProblem> {
  static void write(Output& out, const DoorProblem& p);
};
template <>
struct Codec<ProblemKind> {
  static void write(Output& out, const ProblemKind& p);
};

}  // namespace lvx::json
