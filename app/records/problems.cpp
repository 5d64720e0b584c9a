/*
 * Turns problems into JSON objects with a code word and, for some codes, a detail. The word
 * functions supply the code, and the codecs decide whether a detail follows and of what type. Only
 * writing is defined here.
 */
#include "app/records/problems.h"

#include <array>

namespace lvx {

std::string_view problem_code_word(Problem::Code code) {
  // Indexed by the number of the case, so the words must stand in the order of the enum, and a new
  // case needs its word at the same position.
  static constexpr std::array<std::string_view, 9> words = {
      "signed_out", "wrong_client_id", "cancelled", "quota_used_up", "slow_down",
      "refused",    "no_player",       "offline",   "other"};
  return words[static_cast<std::size_t>(code)];
}

// Every code but NoPage gives "other".
std::string_view door_problem_code_word(DoorProblem::Code code) {
  return code == DoorProblem::Code::NoPage ? "no_page" : "other";
}

std::string_view problem_kind_code_word(ProblemKind::Code code) {
  // Follows the same rule as the table for Problem: position equals case number.
  static constexpr std::array<std::string_view, 6> words = {"spotify_closed", "ai_missing", "ai_too_slow",
                                                            "feedback",       "mic_gone",   "other"};
  return words[static_cast<std::size_t>(code)];
}

json::Value problem_value(const Problem& problem) { return json::to_value(problem); }
json::Value door_problem_value(const DoorProblem& problem) { return json::to_value(problem); }

}  // namespace lvx

namespace lvx::json {

void Codec<Problem>::write(Output& out, const Problem& p) {
  out.begin_object();
  out.key("code");
  out.string(problem_code_word(p.code));
  // The type of detail depends on the code: a number of seconds for SlowDown, as in `"detail":30`,
  // and a string for Refused and Other. Readers must look at the code first.
  switch (p.code) {
    case Problem::Code::SlowDown:
      out.key("detail");
      out.unsigned_integer(p.seconds);
      break;
    case Problem::Code::Refused:
    case Problem::Code::Other:
      out.key("detail");
      out.string(p.text);
      break;
    // The remaining codes explain themselves, so the detail key is absent rather than null.
    default:
      break;
  }
  out.end_object();
}

void Codec<DoorProblem>::write(Output& out, const DoorProblem& p) {
  out.begin_object();
  out.key("code");
  out.string(door_problem_code_word(p.code));
  if (p.code == DoorProblem::Code::Other) {
    out.key("detail");
    out.string(p.text);
  }
  out.end_object();
}

void Codec<ProblemKind>::write(Output& out, const ProblemKind& p) {
  out.begin_object();
  out.key("code");
  out.string(problem_kind_code_word(p.code));
  // The text is written for Other alone; with another code, whatever p.text holds is dropped.
  if (p.code == ProblemKind::Code::Other) {
    out.key("detail");
    out.string(p.text);
  }
  out.end_object();
}

}  // namespace lvx::json
