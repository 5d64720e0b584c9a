#pragma once
// The snapshot of everything the two windows show, built from the live state of the host,
// and the publisher that sends it to them ten times a second. The snapshot owns copies of
// all it holds, so it is written and sent after every lock is released.
//
// Threads: host_view runs on the publisher's thread and on command tasks at once; it takes
// the host's locks one at a time, so its parts may come from slightly different moments.
// sound_status, song_position and sync_spotify_mute are with the sound control.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/host/host.h"
#include "app/host/sound.h"
#include "app/records/view.h"
#include "platform/events.h"

namespace lvx {

inline constexpr const char* kVersionText = "0.4.0";
// The player is taken as playing while the engine still holds more sound than this.
inline constexpr float kLateSoundMs = 2'500.0f;
inline constexpr Millis kViewPeriod{100};
inline constexpr std::uint64_t kSavePasses = 10;  // a save tick every tenth pass

View host_view(Host& host);

// Emits the view every 100 ms plus the time of the pass, keeps the player's own mute in
// step and runs the save tick every tenth pass. Returns only when an emit fails.
void view_publisher(EventSink& events, std::shared_ptr<Host> host);

// Only the lyrics of the song now playing (none until they are known).
SharedLyrics current_lyrics(Host& host);
// Slot 0 is the microphone, 1 the second one.
MicView mic_view(Host& host, std::size_t slot);
// The first photo of the guest's that is already stored for the open party.
std::optional<std::uint32_t> guest_photo(Host& host, std::uint32_t guest);

}  // namespace lvx
