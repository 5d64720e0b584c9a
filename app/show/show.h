#pragma once
// The stage show: who is called, whose song is starting, what the player plays, the end of
// a song, the applause rounds and a battle's verdict. One value, moved only by the pure
// step update_show, which the party step runs every 100 ms under the line lock with what it
// observed; the step returns what to do (start a song, pause the player, record a turn)
// and never touches the player, the engine or the clock itself.
//
// Threads: plain values; the line lock of the party host guards the one show it keeps.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/records/lineup.h"
#include "app/records/settings.h"
#include "common/clock.h"

namespace lvx {

using Nanos = std::chrono::nanoseconds;

// One round of applause: the smoothed loudness of the room now (0..1), the highest level
// of the round, and the guests' reactions counted in it.
struct ApplauseRound {
  float level = 0.0f;
  float peak = 0.0f;
  std::uint32_t reactions = 0;

  friend bool operator==(const ApplauseRound&, const ApplauseRound&) = default;
};

struct ShowIdle {
  friend bool operator==(const ShowIdle&, const ShowIdle&) = default;
};
// The singer is called; the song starts by itself at starts_at, or waits for the host.
struct ShowCalled {
  Entry entry;
  std::optional<MonoTime> starts_at;
  friend bool operator==(const ShowCalled&, const ShowCalled&) = default;
};
// The entry's song was asked for; `before` is the title the player showed then.
struct ShowStarting {
  Entry entry;
  std::optional<std::string> before;
  MonoTime since;
  friend bool operator==(const ShowStarting&, const ShowStarting&) = default;
};
// The player plays `title`; no entry when it is not a line song. seen, position and length
// are from the last step at which the player showed a song.
struct ShowSinging {
  std::string title;
  std::optional<Entry> entry;
  MonoTime seen;
  std::int64_t position_ms = 0;
  std::int64_t length_ms = 0;
  friend bool operator==(const ShowSinging&, const ShowSinging&) = default;
};
// A song ended; the delayed sound is still playing out.
struct ShowEnded {
  std::optional<Entry> entry;
  MonoTime since;
  friend bool operator==(const ShowEnded&, const ShowEnded&) = default;
};
// Round 0 is the singer's, round 1 the rival's; `first` holds round 0 during round 1.
struct ShowApplause {
  Entry entry;
  std::uint32_t round = 0;
  ApplauseRound first;
  MonoTime until;
  ApplauseRound current;
  friend bool operator==(const ShowApplause&, const ShowApplause&) = default;
};
struct ShowVerdict {
  Entry entry;
  MonoTime until;
  std::array<ApplauseRound, 2> rounds;  // the singer's, then the rival's
  friend bool operator==(const ShowVerdict&, const ShowVerdict&) = default;
};

using Show = std::variant<ShowIdle, ShowCalled, ShowStarting, ShowSinging, ShowEnded, ShowApplause, ShowVerdict>;

struct ShowRules {
  Nanos pause{0};                       // before an automatic start
  std::optional<Nanos> applause_time;   // none: no applause is measured
  std::optional<Nanos> battle_time;     // none: no battle rounds
  bool auto_next = false;

  friend bool operator==(const ShowRules&, const ShowRules&) = default;
};

// What the party step observed.
struct ShowTick {
  std::optional<std::string> title;  // the player's song, none when it shows none
  MonoTime now;
  std::int64_t position_ms = 0;  // estimated; 0 without a timeline
  std::int64_t length_ms = 0;    // 0 without a song
  float lag_ms = 0.0f;           // sound still to play, without a silent run at its end
  bool playing = false;
};

// A turn that counts as sung.
struct TurnResult {
  Entry entry;
  std::vector<ApplauseRound> rounds;  // none, one, or two for a battle

  friend bool operator==(const TurnResult&, const TurnResult&) = default;
};

struct NoAction {
  friend bool operator==(const NoAction&, const NoAction&) = default;
};
struct StartSong {
  Entry entry;
  friend bool operator==(const StartSong&, const StartSong&) = default;
};
struct PausePlayer {
  friend bool operator==(const PausePlayer&, const PausePlayer&) = default;
};
struct Finished {
  TurnResult turn;
  friend bool operator==(const Finished&, const Finished&) = default;
};
using ShowAction = std::variant<NoAction, StartSong, PausePlayer, Finished>;

struct ShowStep {
  Show show;
  ShowAction action;
};

// How long a start waits for the player to show the song.
inline constexpr Nanos kStartWait = std::chrono::seconds(8);
// How long a song may go unseen before the show forgets it.
inline constexpr Nanos kUnseenLimit = std::chrono::seconds(20);
inline constexpr Nanos kVerdictTime = std::chrono::seconds(9);
inline constexpr Nanos kRoundTime = std::chrono::seconds(8);

ShowRules rules_from_settings(const Settings& settings);

// Calls the head of the line (taking it off), or Idle for an empty line.
Show call_next(std::vector<Entry>& line, const ShowRules& rules, MonoTime now);

// One step; `line` may lose its head when the next singer is called.
ShowStep update_show(Show old, std::vector<Entry>& line, const ShowRules& rules, const ShowTick& tick);

// What counts as sung when a command cuts the show short.
std::optional<TurnResult> interrupted_result(const Show& show);

bool show_busy(const Show& show);

// The entry of a Called or Starting show.
const Entry* called_or_starting_entry(const Show& show);

// a - b without overflow.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace lvx
