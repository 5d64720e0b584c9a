#pragma once
// The party step and song starts: every 100 ms the stage show steps with what the player,
// the engine, the microphones and the doors report; its actions are carried out here. Line
// songs start through the Web API when the host is signed in and through the desktop
// player otherwise, with their fall-backs and retries.
//
// Threads: party_step runs on the host loop's thread only. start_song also runs on command
// tasks (sing_now); start_lock makes starts run one after another. Locks are taken one at
// a time.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/host/host.h"
#include "app/records/problems.h"
#include "app/records/replies.h"  // problem_from_spotify
#include "app/show/show.h"

namespace lvx {

// A failure shown to the user, or none for success.
using MaybeProblem = std::optional<Problem>;

inline constexpr int kNoPlayerRetries = 8;  // 2 s apart

// What a failed start leaves on the stage: the singer called and waiting for the host, or
// nothing (an entry that was never in the line).
enum class FailedStart { Wait, Drop };

void party_step(Host& host);
MaybeProblem start_song(Host& host, const Entry& entry, FailedStart failed);
MaybeProblem play_song_uri(Host& host, std::string_view uri);
MaybeProblem sing_now(Host& host, std::string_view singer, Wish song);
void line_next(Host& host);
MaybeProblem seek(Host& host, std::int64_t position_ms);
void pause_player(Host& host);
void score_interrupted(Host& host, const std::optional<TurnResult>& turn);
// (started now, what counts as sung of the show it replaced)
std::pair<bool, std::optional<TurnResult>> line_next_state(LineState& line, const ShowRules& rules, MonoTime now);
void note_seek(LineState& line, std::int64_t position_ms);

// A finished turn's sung records, scored once: the same entry offered twice in a row gives
// nothing the second time.
std::vector<Sung> score_applause(Host& host, const TurnResult& turn);
void record_sung(Host& host, const std::vector<Sung>& sung);

// The tune command: remembers the key and tempo for the song that plays and applies them.
void tune(Host& host, const TuningPatch& patch);

// The wheel leaves the stage.
void wheel_away(Host& host);
// Follows the hidden-words gap; true when hushing changed.
bool gap_hush_changed(Host& host, std::uint64_t version, std::int64_t heard_ms);

}  // namespace lvx
