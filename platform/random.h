#pragma once
// The system's source of random bytes, for keys, codes and PKCE verifiers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"

namespace lvx {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely or fails; never hands back partly filled bytes as success.
  virtual Status fill(std::span<std::uint8_t> out) = 0;
};

}  // namespace lvx
