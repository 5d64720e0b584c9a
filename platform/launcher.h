#pragma once
// The system launcher: hands an address to the user's default program for it (a web
// page to the browser). Never through a shell, so nothing in the address is run.

#include <string_view>

#include "common/result.h"

namespace lvx {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Returns once the default program was started for the address, or fails with the
  // launcher's own description of why not.
  virtual Status open_uri(std::string_view uri) = 0;
};

}  // namespace lvx
