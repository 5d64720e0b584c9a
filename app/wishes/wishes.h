#pragma once
// Guests' wishes and votes, and the host's answers to them: approve, decline, send a guest
// away. Wishes live in the open party's wish list and are saved with it.
//
// Threads: guest_wish, vote_wish and drop_wish run on the reaction relay thread; the
// commands on command tasks. wish_lock is taken first and keeps a wish, an approval and a
// removal from interleaving; inside it the member locks are taken one at a time.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "app/doors/doors.h"
#include "app/records/room.h"

namespace lvx {

inline constexpr std::size_t kWaitingLimit = 100;
inline constexpr std::size_t kDeclinedLimit = 30;

struct NoParty {};
struct PutInLine {};
using WishOutcome = std::variant<NoParty, PutInLine, GuestAnswer>;

// A guest's "wish": answers the guest through the room.
void guest_wish(Host& host, std::uint32_t guest, std::uint64_t ask, std::string_view name, std::string_view uri);
WishOutcome add_wish(DoorsStore& store, std::string_view uri, std::uint64_t in_line, std::uint32_t guest,
                     const HouseRules& rules, std::string_view name, const Wish& song);
void vote_wish(Host& host, std::uint64_t wish, std::uint32_t guest, bool on);
void drop_wish(Host& host, std::uint64_t wish, std::uint32_t guest);

// False only when the line was full; the wish is then first in the waiting list again.
bool wish_approve(Host& host, std::uint64_t id);
void wish_decline(Host& host, std::uint64_t id);
void guest_remove(Host& host, std::uint32_t id);
void remember_found_songs(Host& host, const std::vector<Wish>& songs);

// Whether the host sent this guest away during the open party.
bool guest_removed(DoorsStore& store, std::uint32_t guest);

}  // namespace lvx
