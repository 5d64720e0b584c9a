#pragma once
// The wheel that picks a singer or a song. The control page chooses the slices and the
// winning slice; the stage animates the spin from the moment and the winner it is given.
//
// Threads: plain values; the party host keeps the one wheel on the stage under its lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/songs.h"
#include "common/clock.h"

namespace lvx {

inline constexpr std::size_t kFewestSlices = 2;
inline constexpr std::size_t kMostSlices = 12;

struct WheelState {
  std::vector<std::string> slices;
  MonoTime spun;
  std::uint64_t id = 0;  // new for every spin, so the stage can tell a new spin from an old one
  std::uint64_t winner = 0;

  friend bool operator==(const WheelState&, const WheelState&) = default;
};

// 2 to 12 slices and a winner below their count.
bool wheel_fits(const std::vector<std::string>& slices, std::uint64_t winner);

// The snapshot form: whole milliseconds since the spin (none before it).
Wheel wheel_snapshot(const WheelState& wheel, MonoTime now);

}  // namespace lvx
