#pragma once
// The host's side of the conversation with the guests' room: the reaction relay thread
// drains the room's messages every 100 ms and acts on them, hands the guests' reactions to
// the stage, keeps the computer awake while a party is open, and keeps the room's picture
// of the party (state, lyrics, song clock) current at a measured pace.
//
// Threads: reaction_relay runs on its own thread; photo_remove and replay_removals also
// run on command tasks. No two locks are held at once: the guests' lock is released before
// messages are handled and before the snapshot is built.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/doors/doors.h"
#include "app/doors/photos.h"
#include "app/records/view.h"
#include "guests/messages.h"
#include "platform/events.h"

namespace lvx {

inline constexpr std::size_t kMessagesPerPass = 500;
inline constexpr std::size_t kReactionsPerPass = 8;
// Searches and wishes taken in one pass, each answered; the rest wait for the next pass.
inline constexpr std::size_t kAnswersPerPass = 150;
inline constexpr Millis kRelayPeriod{100};
inline constexpr Millis kStateGapBase{400};
inline constexpr Millis kStateGapPerGuest{3};
inline constexpr double kClockDriftMs = 200.0;
inline constexpr Millis kClockSettle{700};
inline constexpr std::chrono::seconds kLinkRetryEvery{15};
inline constexpr std::size_t kSearchWordsLimit = 200;

// The snapshot the room's state is derived from.
using ViewSource = std::function<View(Host&)>;

// The relay thread's body, deriving the room's state from the view snapshot; returns only when the windows refuse an event.
void reaction_relay(EventSink& events, std::shared_ptr<Host> host);
void reaction_relay(EventSink& events, std::shared_ptr<Host> host, const ViewSource& view);

// One pass over the room: the guests' reactions to count, with the latest few to show.
// Searches and wishes the link had no room for are answered "busy".
RoomReactions guest_message(Host& host, const ViewSource& view);
std::optional<ReactionKind> handle_room_message(Host& host, const FromRoom& message);
bool clock_changed(const RoomClock& last, const RoomClock& fresh);
void replay_removals(Host& host);

}  // namespace lvx
