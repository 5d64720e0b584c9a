#pragma once
// The desktop's windows, as far as the program needs them: which window is in front, whose
// it is, and giving the front back after another program pushed itself there.

#include <cstdint>
#include <optional>

namespace lvx {

// A window of any program, as a plain number; it may be gone by the time it is used.
using WindowId = std::uint64_t;

class Desktop {
 public:
  virtual ~Desktop() = default;
  // None when no window is in front or the desktop does not tell.
  virtual std::optional<WindowId> foreground_window() = 0;
  virtual std::optional<std::uint32_t> window_process(WindowId window) = 0;
  virtual void minimise(WindowId window) = 0;
  virtual void set_foreground(WindowId window) = 0;
};

}  // namespace lvx
