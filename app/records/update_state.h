#pragma once
// The self-update state shown in the snapshot. The update check owns the transitions;
// the records only carry and write it, as an object tagged by "state".

#include <cstdint>
#include <string>

#include "common/json.h"

namespace lvx {

struct UpdateState {
  enum class Code : std::uint8_t { Off, Unknown, Looking, Latest, Found, Fetching, Failed, NotInstalled };

  Code code = Code::Unknown;
  std::string version;       // only for Found
  std::string notes;         // only for Found
  std::uint8_t percent = 0;  // only for Fetching

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

std::string_view update_state_word(UpdateState::Code code);

}  // namespace lvx

namespace lvx::json {

template <>
struct Codec<UpdateState> {
  static void write(Output& out, const UpdateState& s);
};

}  // namespace lvx::json
