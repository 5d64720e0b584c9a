/*
 * Checks a spin's slices and winner and turns the stored wheel into the view for a given moment.
 */
#include "app/show/wheel.h"

#include <chrono>

namespace lvx {

bool wheel_fits(const std::vector<std::string>& slices, std::uint64_t winner) {
  return slices.size() >= kFewestSlices && slices.size() <= kMostSlices && winner < slices.size();
}

Wheel wheel_snapshot(const WheelState& wheel, MonoTime now) {
  Wheel view;
  view.id = wheel.id;
  view.slices = wheel.slices;
  view.winner = wheel.winner;
  const auto since = now - wheel.spun;
  // A negative difference cast to unsigned would become a huge time, so spunMs then keeps its
  // default.
  if (since > MonoTime::duration::zero()) {
    view.spunMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  return view;
}

}  // namespace lvx
