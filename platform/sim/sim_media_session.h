#pragma once
// Simulated media sessions: scripted players, injectable failures, and a record of every
// transport request. Thread-safe: a watcher thread may read while a test changes players.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media_session.h"

namespace lvx {

struct SimMediaPlayer {
  std::string app_id;
  MediaProperties properties;
  MediaTimelineTicks timeline;
  bool playing = false;
  bool declines = false;                // answers every request with false
  std::optional<std::string> failure;   // every call on this session fails with this text
};

class SimMediaSessions final : public MediaSessions {
 public:
  struct Sent {
    std::string app_id;
    MediaCommand command;
    std::int64_t position;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  SimMediaSessions();

  Status start_thread() override;
  Result<std::unique_ptr<MediaSessionManager>> manager() override;

  // Replaces every session; sessions listed before keep answering for their old player.
  void set_players(std::vector<SimMediaPlayer> players);
  // Changes the player at `index` of the current list in place.
  template <class F>
  void update_player(std::size_t index, F change) {
    std::lock_guard lock(state_->mutex);
    change(state_->players.at(index)->player);
  }
  void fail_start(std::optional<std::string> message);
  void fail_manager(std::optional<std::string> message);
  void fail_sessions(std::optional<std::string> message);

  std::vector<Sent> sent() const;
  int managers_made() const;

  struct Slot {
    SimMediaPlayer player;
  };
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> players;
    std::optional<std::string> start_failure, manager_failure, sessions_failure;
    std::vector<Sent> sent;
    int managers = 0;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lvx
