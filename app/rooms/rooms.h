#pragma once
// Party housekeeping: once a second it closes the relay rooms of ended parties with their
// recap, has their guests' photos and those of the open party copied into the party
// folders (beside the cycle, see PhotoFetches), makes a past party of an ended one once
// photos arrived, and forgets a room eight days after its party ended or once the relay
// says it is gone.
//
// Threads: one housekeeping thread, and the photo fetches it starts. Each lock is taken
// only to copy or update, never two at once, and never across a relay call or a photo
// write.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/doors/doors.h"

namespace lvx {

inline constexpr std::uint64_t kRoomsEverySeconds = 600;
inline constexpr std::uint64_t kRoomsRetryFirstSeconds = 10;
inline constexpr std::uint64_t kLeftRoomDays = 8;
inline constexpr std::uint64_t kPhotoRetrySeconds = 10;

// One cycle of the housekeeping.
void housekeeping_cycle(DoorsStore& store);

// The doors for HostServices::open_doors_store: the platform's clock, environment,
// credential store and random source, the real room agent and links, and this
// housekeeping. The platform must outlive the host.
std::function<std::unique_ptr<DoorsPart>(const std::filesystem::path&)> program_doors(const Platform& platform);
// The same over given dependencies (tests: fake links and room calls).
std::unique_ptr<DoorsStore> open_doors_with_housekeeping(const std::filesystem::path& data_folder, DoorsDeps deps);

// The seconds until the next look after `failures` failing cycles before this one.
std::uint64_t rooms_retry_seconds(std::uint32_t failures);

}  // namespace lvx
