#pragma once
// The two stage games: the wheel that picks a singer or a song, and the hidden words of
// "Finish the lyric". wheel_away and gap_hush_changed, which the party step and song
// starts use, are with the party step.
//
// Threads: command tasks. The wheel lock, the wheel counter lock and the gap lock are each
// taken alone and only for a copy or a store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/host/host.h"

namespace lvx {

// A new wheel with a new id, spun now; false for a wheel that does not fit (the old one
// stays).
bool set_wheel(Host& host, const std::vector<std::string>& slices, std::uint64_t winner);
// The command: refused over a playing song or a busy show; a called singer goes back to
// the head of the line, the recap leaves the stage and the drum roll plays.
bool wheel_spin(Host& host, const std::vector<std::string>& slices, std::uint64_t winner);
std::optional<Wheel> wheel_view(Host& host);

// Stores the gap in place of any other when the stage takes it (whatever its version);
// false leaves the stored one as it was.
bool hide_words(Host& host, const Gap& gap);
void show_words(Host& host);

}  // namespace lvx
