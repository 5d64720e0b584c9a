#pragma once
// Keeping the computer and its display awake while a party is open, so the stage does not
// go dark in the middle of a song.
//
// Threads: called from the reaction relay thread only; one request is held at a time.

#include <string_view>

#include "common/result.h"

namespace lvx {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Asks the session to keep the system and the display awake until `stop`. A second
  // start while one is held changes nothing.
  virtual Status start(std::string_view reason) = 0;
  // Drops the request; nothing to do when none is held.
  virtual Status stop() = 0;
};

}  // namespace lvx
