/*
 * Writes an UpdateState as a JSON object whose "state" word tells the reader which further keys to
 * expect.
 */
#include "app/records/update_state.h"

#include <array>

namespace lvx {

std::string_view update_state_word(UpdateState::Code code) {
  // Indexed by the enum's value, so the order must follow Code: Found is 4 and gives "found".
  static constexpr std::array<std::string_view, 8> words = {"off",   "unknown",  "looking", "latest",
                                                            "found", "fetching", "failed",  "not_installed"};
  return words[static_cast<std::size_t>(code)];
}

}  // namespace lvx

namespace lvx::json {

void Codec<UpdateState>::write(Output& out, const UpdateState& s) {
  out.begin_object();
  out.key("state");
  out.string(update_state_word(s.code));
  // The six other codes write "state" alone.
  if (s.code == UpdateState::Code::Found) {
    out.key("version");
    out.string(s.version);
    out.key("notes");
    out.string(s.notes);
  } else if (s.code == UpdateState::Code::Fetching) {
    out.key("percent");
    out.unsigned_integer(s.percent);
  }
  out.end_object();
}

}  // namespace lvx::json
