/*
 * Moves a stage show from one state to the next and says what the caller has to do about it.
 * update_show hands the old state to the step function for its type, which returns the next state
 * with at most one action. A turn runs from called through starting, singing and ended, then
 * optionally through applause and verdict, and finish_turn closes it by calling the next singer.
 * Time and player data come from the tick, so the same inputs give the same step. The line changes
 * when call_next takes its head.
 */
#include "app/show/show.h"

#include <limits>
#include <utility>

namespace lvx {

namespace {

// Serves both as the stretch before a song's end and as the smallest jump back that means a
// restart.
constexpr std::int64_t kNearEndMs = 5'000;
constexpr std::int64_t kLastMs = 700;
constexpr Nanos kPlayOut = std::chrono::milliseconds(700);
constexpr Nanos kPlayOutLimit = std::chrono::seconds(100);
constexpr float kLagReadyMs = 200.0f;

ShowStep stay(Show show) { return ShowStep{std::move(show), NoAction{}}; }

// The next singer is called in the same step in which a turn ends.
ShowStep finish_turn(std::optional<Entry> entry, std::vector<ApplauseRound> rounds, std::vector<Entry>& line,
                     const ShowRules& rules, MonoTime now) {
  // Runs before the entry check, so the line moves on even when the ended song belonged to nobody;
  // there is then no turn to report.
  Show next = call_next(line, rules, now);
  if (!entry) return ShowStep{std::move(next), NoAction{}};
  return ShowStep{std::move(next), Finished{TurnResult{std::move(*entry), std::move(rounds)}}};
}

ShowStep step_called(ShowCalled called, const ShowTick& tick) {
  // Without starts_at this state stays as it is, however many ticks pass.
  if (called.starts_at && tick.now >= *called.starts_at) {
    // Copied because both the new state and the action need the entry.
    Entry entry = called.entry;
    return ShowStep{ShowStarting{std::move(called.entry), tick.title, tick.now}, StartSong{std::move(entry)}};
  }
  return stay(std::move(called));
}

ShowStep step_starting(ShowStarting starting, const ShowTick& tick) {
  const Nanos waited = tick.now - starting.since;
  auto to_singing = [&] {
    // Position starts at 0, not at the tick's value, which may still be the old song's. Had 179000
    // of 180000 ms been stored, the next tick at 100 ms would look like a restart near the end and
    // finish the turn at once.
    return stay(ShowSinging{*tick.title, std::move(starting.entry), tick.now, 0, tick.length_ms});
  };
  if (!tick.title) {
    if (waited < kStartWait) return stay(std::move(starting));
    // After 8 s without a title the singer is called again with no start time, so the song is not
    // retried by itself.
    return stay(ShowCalled{std::move(starting.entry), std::nullopt});
  }
  const std::string& title = *tick.title;
  const bool is_entry_song = title == starting.entry.song.title;
  if (is_entry_song) {
    // The same title was already showing: wait for the position to jump back to the start.
    if (starting.before == title) {
      const bool near_end = saturating_sub(tick.length_ms, tick.position_ms) < kNearEndMs;
      // With 0 for both length and position the remainder is 0, which counts as near the end, so
      // the wait then lasts the full 8 s.
      if (waited < kStartWait && near_end) return stay(std::move(starting));
    }
    return to_singing();
  }
  // A title that is neither the entry's nor the earlier one is taken as the requested song under
  // another name: before "A", entry "B", now "C" starts singing at once. If the title is
  // unchanged, or none was known before, that is accepted after 8 s.
  if (!starting.before || *starting.before == title) {
    if (waited < kStartWait) return stay(std::move(starting));
  }
  return to_singing();
}

ShowStep step_singing(ShowSinging singing, std::vector<Entry>& line, const ShowRules& rules, const ShowTick& tick) {
  if (!tick.title) {
    // `seen` stands still while no title shows, so the gap is measured from the last sighting.
    // Past 20 s the entry is dropped without a turn result.
    if (tick.now - singing.seen > kUnseenLimit) return stay(ShowIdle{});
    return stay(std::move(singing));
  }
  const std::string& title = *tick.title;
  const std::int64_t p = tick.position_ms;
  const std::int64_t length = tick.length_ms;
  const std::int64_t p0 = singing.position_ms;
  const std::int64_t left0 = saturating_sub(singing.length_ms, p0);
  const std::int64_t left = saturating_sub(length, p);
  // A song without an entry has an end worth handling just when a waiting singer is to follow
  // automatically.
  const bool counts = singing.entry.has_value() || (!line.empty() && rules.auto_next);

  auto keep = [&] { return stay(ShowSinging{title, std::move(singing.entry), tick.now, p, length}); };
  auto new_song = [&] { return stay(ShowSinging{title, std::nullopt, tick.now, p, length}); };
  auto end = [&] {
    if (!counts) return keep();
    Show ended = ShowEnded{std::move(singing.entry), tick.now};
    if (tick.playing) return ShowStep{std::move(ended), PausePlayer{}};
    return stay(std::move(ended));
  };
  const bool last_moments = tick.playing && left <= kLastMs;

  // At least 5 s were left at the last sighting, so a new title means the song was skipped: the
  // entry is dropped and no turn is counted.
  if (left0 >= kNearEndMs) {
    if (title != singing.title) return new_song();
    if (last_moments) return end();
    return keep();
  }
  if (title != singing.title) return counts ? end() : new_song();
  // Near the end, a jump back of over 5 s is the player starting over: from 178000 of 180000 ms,
  // any position below 173000 ends the song.
  if (p < saturating_sub(p0, kNearEndMs)) return end();
  if (last_moments) return end();
  return keep();
}

ShowStep step_ended(ShowEnded ended, std::vector<Entry>& line, const ShowRules& rules, const ShowTick& tick) {
  const Nanos waited = tick.now - ended.since;
  // A lag that is not a number never counts as played out; the 100 s limit still ends it.
  const bool played_out = (waited > kPlayOut && tick.lag_ms < kLagReadyMs) || waited > kPlayOutLimit;
  if (!played_out) return stay(std::move(ended));
  if (ended.entry) {
    // A battle uses battle_time even when applause_time is unset; if the chosen time is unset, the
    // turn finishes without rounds.
    const std::optional<Nanos> round_time = ended.entry->rival ? rules.battle_time : rules.applause_time;
    if (round_time) {
      return stay(ShowApplause{std::move(*ended.entry), 0, ApplauseRound{}, tick.now + *round_time, ApplauseRound{}});
    }
  }
  return finish_turn(std::move(ended.entry), {}, line, rules, tick.now);
}

ShowStep step_applause(ShowApplause applause, std::vector<Entry>& line, const ShowRules& rules,
                       const ShowTick& tick) {
  if (tick.now < applause.until) return stay(std::move(applause));
  // The rules are read again between rounds, so a battle whose battle_time has gone by then
  // finishes with the singer's round alone.
  if (applause.round == 0) {
    if (applause.entry.rival && rules.battle_time) {
      return stay(ShowApplause{std::move(applause.entry), 1, applause.current, tick.now + *rules.battle_time,
                               ApplauseRound{}});
    }
    return finish_turn(std::move(applause.entry), {applause.current}, line, rules, tick.now);
  }
  // The turn is not reported yet; Finished follows when the verdict time is over.
  return stay(ShowVerdict{std::move(applause.entry), tick.now + kVerdictTime, {applause.first, applause.current}});
}

ShowStep step_verdict(ShowVerdict verdict, std::vector<Entry>& line, const ShowRules& rules, const ShowTick& tick) {
  if (tick.now < verdict.until) return stay(std::move(verdict));
  return finish_turn(std::move(verdict.entry), {verdict.rounds[0], verdict.rounds[1]}, line, rules, tick.now);
}

// Joins the lambdas into one overload set for std::visit; a state added to Show without a matching
// lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    // Subtraction overflows upward just when b is negative, so the sign of b picks the limit: 5
    // minus the smallest value gives the largest.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

ShowRules rules_from_settings(const Settings& settings) {
  ShowRules rules;
  rules.pause = std::chrono::seconds(settings.pauseSeconds);
  if (settings.applause) rules.applause_time = kRoundTime;
  // Set whatever settings.applause says, so battles get their rounds even with applause off.
  rules.battle_time = kRoundTime;
  rules.auto_next = settings.autoNext;
  return rules;
}

Show call_next(std::vector<Entry>& line, const ShowRules& rules, MonoTime now) {
  if (line.empty()) return ShowIdle{};
  Entry head = std::move(line.front());
  line.erase(line.begin());
  std::optional<MonoTime> starts_at;
  if (rules.auto_next) starts_at = now + rules.pause;
  return ShowCalled{std::move(head), starts_at};
}

// `old` is taken by value and visited through mutable references, which lets the steps move
// entries out of it instead of copying them.
ShowStep update_show(Show old, std::vector<Entry>& line, const ShowRules& rules, const ShowTick& tick) {
  return std::visit(Overload{
                        [&](ShowIdle& idle) {
                          if (!tick.title) return stay(idle);
                          return stay(ShowSinging{*tick.title, std::nullopt, tick.now, tick.position_ms,
                                                  tick.length_ms});
                        },
                        [&](ShowCalled& s) { return step_called(std::move(s), tick); },
                        [&](ShowStarting& s) { return step_starting(std::move(s), tick); },
                        [&](ShowSinging& s) { return step_singing(std::move(s), line, rules, tick); },
                        [&](ShowEnded& s) { return step_ended(std::move(s), line, rules, tick); },
                        [&](ShowApplause& s) { return step_applause(std::move(s), line, rules, tick); },
                        [&](ShowVerdict& s) { return step_verdict(std::move(s), line, rules, tick); },
                    },
                    old);
}

std::optional<TurnResult> interrupted_result(const Show& show) {
  if (const auto* singing = std::get_if<ShowSinging>(&show)) {
    // More than half heard: length < 2 × position, written so that it cannot overflow.
    if (singing->entry && singing->position_ms > 0 &&
        saturating_sub(singing->length_ms, singing->position_ms) < singing->position_ms) {
      return TurnResult{*singing->entry, {}};
    }
    return std::nullopt;
  }
  if (const auto* ended = std::get_if<ShowEnded>(&show)) {
    if (ended->entry) return TurnResult{*ended->entry, {}};
    return std::nullopt;
  }
  if (const auto* applause = std::get_if<ShowApplause>(&show)) {
    // The running round is included as it stands, even if its time is not up.
    if (applause->round == 1) return TurnResult{applause->entry, {applause->first, applause->current}};
    return TurnResult{applause->entry, {applause->current}};
  }
  if (const auto* verdict = std::get_if<ShowVerdict>(&show)) {
    return TurnResult{verdict->entry, {verdict->rounds[0], verdict->rounds[1]}};
  }
  return std::nullopt;
}

// A called singer, or a song without an entry, does not make the show busy.
bool show_busy(const Show& show) {
  return std::visit(Overload{
                        [](const ShowIdle&) { return false; },
                        [](const ShowCalled&) { return false; },
                        [](const ShowStarting&) { return true; },
                        [](const ShowSinging& s) { return s.entry.has_value(); },
                        [](const ShowEnded& s) { return s.entry.has_value(); },
                        [](const ShowApplause&) { return true; },
                        [](const ShowVerdict&) { return true; },
                    },
                    show);
}

// The pointer refers into `show` and dangles once that value is replaced or destroyed.
const Entry* called_or_starting_entry(const Show& show) {
  if (const auto* called = std::get_if<ShowCalled>(&show)) return &called->entry;
  if (const auto* starting = std::get_if<ShowStarting>(&show)) return &starting->entry;
  return nullptr;
}

}  // namespace lvx
