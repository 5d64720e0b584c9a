#pragma once
// A whole host with the real doors over the fake room, a manual clock and a data folder of
// its own on disk, which a restart keeps.

#include <filesystem>
#include <memory>

#include "app/doors/doors.h"
#include "tests/support/doors/fake_room.h"
#include "tests/support/host/host_rig.h"

namespace lvx::testing {

inline constexpr const char* kTestRelay = "http://localhost:8787";

struct DoorsRig {
  DoorsRig();
  ~DoorsRig();

  // Makes the host (again, over the same folder and fakes) and returns its doors.
  DoorsStore& start();
  DoorsDeps deps();
  DoorsStore& doors() { return *store; }
  // Stores a host key, as a first opening of the doors would.
  void store_key();
  std::filesystem::path party_folder(std::string_view name) const { return folder / "photos" / std::string(name); }

  HostRig rig;
  FakeRoom room;
  std::filesystem::path folder;
  std::shared_ptr<Host> host;
  DoorsStore* store = nullptr;
};

// Guests for the room's lists.
Guest guest(std::uint32_t id, std::string name, bool here = true);
Photo photo(std::uint32_t id, std::uint32_t guest_id, std::string name = "Ana");

}  // namespace lvx::testing
