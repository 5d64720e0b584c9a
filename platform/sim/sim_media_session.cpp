/*
 * Answers media session calls from scripted players in memory. SimMediaSessions hands out
 * managers, a manager lists sessions, and a session reads or changes one player. They all share
 * one State through shared pointers, so managers and sessions stay usable after the object that
 * made them is gone. The mutex in State guards the players as well, which is why a session locks
 * it before touching its slot.
 */
#include "platform/sim/sim_media_session.h"

namespace lvx {
namespace {

class SimSession final : public MediaSession {
 public:
  SimSession(std::shared_ptr<SimMediaSessions::State> state, std::shared_ptr<SimMediaSessions::Slot> slot)
      : state_(std::move(state)), slot_(std::move(slot)) {}

  Result<std::string> app_id() override {
    return read([](const SimMediaPlayer& p) { return p.app_id; });
  }
  Result<MediaProperties> properties() override {
    return read([](const SimMediaPlayer& p) { return p.properties; });
  }
  Result<MediaTimelineTicks> timeline() override {
    return read([](const SimMediaPlayer& p) { return p.timeline; });
  }
  Result<bool> playing() override {
    return read([](const SimMediaPlayer& p) { return p.playing; });
  }
  Result<bool> send(MediaCommand command, std::int64_t position) override {
    std::lock_guard lock(state_->mutex);
    SimMediaPlayer& p = slot_->player;
    // A failing player returns before the request is recorded, while a declining one returns
    // after: sent() therefore includes declined requests but not failed ones.
    if (p.failure) return Error(*p.failure);
    state_->sent.push_back({p.app_id, command, position});
    if (p.declines) return false;
    if (command == MediaCommand::Play) p.playing = true;
    if (command == MediaCommand::Pause) p.playing = false;
    // The position is recorded with every command but moves the timeline only for this one.
    if (command == MediaCommand::ChangePosition) p.timeline.position = position;
    return true;
  }

 private:
  // Shared path of the four getters: it takes the lock, applies the scripted failure, then returns
  // what the getter copies out. The copy is made under the lock, so a concurrent update_player
  // cannot change it halfway.
  template <class F>
  auto read(F get) -> Result<decltype(get(std::declval<const SimMediaPlayer&>()))> {
    std::lock_guard lock(state_->mutex);
    if (slot_->player.failure) return Error(*slot_->player.failure);
    return get(slot_->player);
  }

  std::shared_ptr<SimMediaSessions::State> state_;
  std::shared_ptr<SimMediaSessions::Slot> slot_;
};

class SimManager final : public MediaSessionManager {
 public:
  explicit SimManager(std::shared_ptr<SimMediaSessions::State> state) : state_(std::move(state)) {}

  Result<std::vector<std::unique_ptr<MediaSession>>> sessions() override {
    std::lock_guard lock(state_->mutex);
    if (state_->sessions_failure) return Error(*state_->sessions_failure);
    std::vector<std::unique_ptr<MediaSession>> out;
    // Building a session takes no lock, so it can be done while this one is held. Sessions keep
    // the order of the players.
    for (const auto& slot : state_->players) out.push_back(std::make_unique<SimSession>(state_, slot));
    return out;
  }

 private:
  std::shared_ptr<SimMediaSessions::State> state_;
};

}  // namespace

SimMediaSessions::SimMediaSessions() : state_(std::make_shared<State>()) {}

Status SimMediaSessions::start_thread() {
  std::lock_guard lock(state_->mutex);
  if (state_->start_failure) return Error(*state_->start_failure);
  return {};
}

Result<std::unique_ptr<MediaSessionManager>> SimMediaSessions::manager() {
  std::lock_guard lock(state_->mutex);
  if (state_->manager_failure) return Error(*state_->manager_failure);
  // Only managers actually handed out are counted; a scripted failure returns earlier.
  ++state_->managers;
  return std::unique_ptr<MediaSessionManager>(std::make_unique<SimManager>(state_));
}

void SimMediaSessions::set_players(std::vector<SimMediaPlayer> players) {
  std::lock_guard lock(state_->mutex);
  state_->players.clear();
  // Each player gets a new slot instead of overwriting an old one. Earlier sessions keep their old
  // slots alive, and update_player no longer reaches those.
  for (auto& p : players) state_->players.push_back(std::make_shared<Slot>(Slot{std::move(p)}));
}

// Passing nothing clears the failure, here and in the two functions below.
void SimMediaSessions::fail_start(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->start_failure = std::move(message);
}

void SimMediaSessions::fail_manager(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->manager_failure = std::move(message);
}

void SimMediaSessions::fail_sessions(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->sessions_failure = std::move(message);
}

std::vector<SimMediaSessions::Sent> SimMediaSessions::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

int SimMediaSessions::managers_made() const {
  std::lock_guard lock(state_->mutex);
  return state_->managers;
}

}  // namespace lvx
