#pragma once
// The player program beside us: making sure it runs, opening songs in it while keeping the
// host's window in front, its media-session transport, and the two loops that drive the
// party (the host loop and the party housekeeping).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/host/host.h"
#include "platform/desktop.h"

namespace lvx {

inline constexpr int kPlayerStartWaits = 20;  // 1 s each

bool song_player_running(Host& host);
// Starts the player, or opens its "spotify:" link when it is not installed; failures are
// written to the error stream.
void start_song_player(Host& host);
Status open_song(Host& host, std::string_view uri);
// True when the player's media session took the command; false without a session or when
// the call failed (written to the error stream), so the caller can turn to the Web API.
bool spotify_transport(Host& host, MediaCommand command, std::int64_t position_ms);

// For 4 s after a song was opened, a window of the player that comes to the front is
// minimised and the noted window gets the front back. Runs on the calling thread.
void keep_foreground(const Platform& platform, const std::string& program, WindowId noted);
void take_back_foreground(const Platform& platform, const std::string& program, WindowId noted);

// The host loop's start: waits up to 20 s for the player, then starts the sound.
void start_player_and_sound(Host& host);
// Thread bodies; they never return.
[[noreturn]] void host_loop(Host& host);
[[noreturn]] void spotify_starter(std::shared_ptr<Host> host);
[[noreturn]] void party_housekeeping(std::shared_ptr<Host> host);

}  // namespace lvx
