/*
 * Builds and tears down a host around one temporary folder and one set of fakes. Each start
 * replaces the host but keeps both, which is how a test plays a restart.
 */
#include "tests/support/doors/doors_rig.h"

#include <atomic>
#include <unistd.h>

#include "app/rooms/rooms.h"
#include "guests/key.h"

namespace lvx::testing {

DoorsRig::DoorsRig() {
  // The process id keeps parallel test runs apart and the counter keeps rigs within one run apart,
  // as in lvx-doors-4242-0 and lvx-doors-4242-1.
  static std::atomic<int> made{0};
  folder = std::filesystem::temp_directory_path() /
           ("lvx-doors-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  rig.data = folder;
  rig.sim.env.set("LVX_GUESTS", kTestRelay);
  // Captures this, so the rig must stay at its address while a host can open doors.
  rig.open_doors = [this](const std::filesystem::path& data) -> std::unique_ptr<DoorsPart> {
    return open_doors_with_housekeeping(data, deps());
  };
}

DoorsRig::~DoorsRig() {
  host.reset();
  rig.host.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

DoorsDeps DoorsRig::deps() {
  DoorsDeps deps{rig.sim.clock, rig.sim.env, rig.sim.secrets, rig.sim.random, room.agent(), room.starter()};
  // Photos are fetched in place, so a cycle's fetches are done when it returns.
  deps.run_photo_fetch = [](std::function<void()> work) { work(); };
  return deps;
}

DoorsStore& DoorsRig::start() {
  // Both handles to the old host are dropped before a new one is made over the same folder.
  host.reset();
  rig.host.reset();
  host = rig.make();
  store = find_doors(*host);
  return *store;
}

void DoorsRig::store_key() { (void)host_key(rig.sim.secrets, rig.sim.random); }

Guest guest(std::uint32_t id, std::string name, bool here) { return Guest{id, std::move(name), here}; }
Photo photo(std::uint32_t id, std::uint32_t guest_id, std::string name) { return Photo{id, guest_id, std::move(name), false}; }

}  // namespace lvx::testing
