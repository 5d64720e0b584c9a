/*
 * Simulates sound devices, streams and per-process sessions, all moving at the pace of a given
 * clock. The device object and its open streams share one State behind a mutex, so a change made
 * by a test reaches streams that are already open. A playback stream records what is written to
 * its device, while a capture stream computes samples from a signal function, or from the player's
 * signal weighted by session volumes. Waiting on a stream is what moves time: one successful wait
 * plays or captures one period.
 */
#include "platform/sim/sim_sound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace lvx {

// Held through a shared pointer by the devices object and by each stream, so a stream can outlive
// the object that opened it. The clock is only referenced and must outlive them all.
struct SimSoundDevices::State {
  explicit State(Clock& c) : clock(c) {}
  Clock& clock;
  mutable std::mutex mutex;
  struct Device {
    SoundDirection direction = SoundDirection::Render;
    SoundDevice info;
    Signal signal;
    bool stalled = false;
    bool sessions_readable = true;
    // Interleaved samples from all streams opened on this device, in the order they were written;
    // writes holds the frame count of each write.
    std::vector<float> played;
    std::vector<std::size_t> writes;
    // Counts openings and is not lowered when a stream closes.
    int renders = 0;
  };
  std::vector<Device> devices;
  std::optional<std::string> default_output;
  Signal player;
  bool silent = false;
  bool cubic = false;
  // Frames per period; 441 last 10 ms at the 44,100 Hz that the waits assume.
  std::size_t period = 441;
  std::map<std::uint64_t, SessionState> sessions;
  std::set<std::uint64_t> unreadable, unsettable;
  // Ids are not reused, so a removed session's id stays unknown.
  std::uint64_t next_session = 1;
  std::map<std::string, std::string> failures;
  int open_streams = 0;
  // Simulated sound moves at the clock's pace on every stream, but threads do not: a
  // process capture waits for the playback streams to keep up, as real devices would.
  std::atomic<int> renders_open{0};
  // Frames played and frames taken by process captures. They are atomic because the waiting
  // capture polls them without the mutex.
  std::atomic<std::uint64_t> rendered{0};
  std::atomic<std::uint64_t> captured{0};

  // The lock must be held, and the pointer is good only until the device list changes. With equal
  // ids the first device wins.
  Device* find(const std::string& id) {
    for (auto& d : devices)
      if (d.info.id == id) return &d;
    return nullptr;
  }
  // A scripted failure repeats on each call until heal() removes it.
  std::optional<Error> failure(const std::string& op) const {
    auto it = failures.find(op);
    if (it == failures.end()) return std::nullopt;
    return Error(it->second);
  }
};

namespace {

using State = SimSoundDevices::State;

// Tracks only how many frames are queued: write() adds to the count and wait() takes one period
// off. The device is found by id at each use, so it may vanish while the stream is open.
class SimRender final : public RenderStream {
 public:
  SimRender(std::shared_ptr<State> state, std::string device, int channels)
      : state_(std::move(state)), device_(std::move(device)), channels_(channels) {
    std::lock_guard lock(state_->mutex);
    // Copied once, so a later set_period_frames() leaves this stream as it is.
    period_ = state_->period;
    ++state_->open_streams;
    ++state_->renders_open;
    // Starts level with the captures. Frames captured before this stream opened would otherwise
    // count as its backlog and hold the captures up.
    state_->rendered = state_->captured.load();
  }
  ~SimRender() override {
    std::lock_guard lock(state_->mutex);
    --state_->open_streams;
    // Once no playback stream is left, a capture waiting for one to catch up goes on.
    --state_->renders_open;
  }
  std::size_t buffer_frames() const override { return 2 * period_; }
  std::size_t period_frames() const override { return period_; }
  Status start() override { return {}; }
  Status stop() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("stop")) return *e;
    return {};
  }
  Result<std::size_t> queued_frames() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("queued")) return *e;
    return queued_;
  }
  Status write(std::span<const float> samples) override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("write")) return *e;
    // Samples are interleaved, so 882 of them in stereo are 441 frames. The channel count must not
    // be zero.
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels_);
    // A write that is too long is refused whole; nothing is queued or recorded. With a period of
    // 441 the buffer holds 882 frames, so 441 queued leave room for 441 more.
    if (frames + queued_ > buffer_frames()) return Error("the write does not fit in the buffer");
    queued_ += frames;
    // If the device was removed, the write still succeeds and fills the queue, but its samples are
    // not recorded.
    if (auto* d = state_->find(device_)) {
      d->played.insert(d->played.end(), samples.begin(), samples.end());
      d->writes.push_back(frames);
    }
    return {};
  }
  // A stalled or removed device uses up the whole timeout and returns false. Otherwise one period
  // passes, whatever the timeout. The sleeps happen outside the lock so that other streams can go
  // on meanwhile.
  bool wait(std::chrono::milliseconds timeout) override {
    bool stalled;
    {
      std::lock_guard lock(state_->mutex);
      auto* d = state_->find(device_);
      stalled = d == nullptr || d->stalled;
    }
    if (stalled) {
      state_->clock.sleep_for(timeout);
      return false;
    }
    // 441 frames give 441 * 1,000,000 / 44,100 = 10,000 microseconds; fractions are cut off.
    state_->clock.sleep_for(std::chrono::microseconds(period_ * 1'000'000 / 44'100));
    std::lock_guard lock(state_->mutex);
    // When less than a period is queued, the queue ends at zero; a plain subtraction would wrap
    // around.
    queued_ -= std::min(queued_, period_);
    state_->rendered += period_;
    return true;
  }

 private:
  std::shared_ptr<State> state_;
  std::string device_;
  int channels_;
  std::size_t period_ = 441;
  std::size_t queued_ = 0;
};

// Produces one period per wait: a microphone's signal, or the player's sound through the
// sessions of the given processes.
class SimCapture final : public CaptureStream {
 public:
  // Without a device this is a process capture, which hears the player through the sessions of
  // pids.
  SimCapture(std::shared_ptr<State> state, std::optional<std::string> device, std::vector<std::uint32_t> pids,
             int channels)
      : state_(std::move(state)), device_(std::move(device)), pids_(std::move(pids)), channels_(channels) {
    std::lock_guard lock(state_->mutex);
    period_ = state_->period;
    ++state_->open_streams;
  }
  ~SimCapture() override {
    std::lock_guard lock(state_->mutex);
    --state_->open_streams;
  }
  Status start() override { return {}; }
  Status stop() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("stop")) return *e;
    return {};
  }
  bool wait(std::chrono::milliseconds timeout) override {
    bool stalled = false;
    {
      std::lock_guard lock(state_->mutex);
      // Only a device can stall; a process capture has none to look up.
      if (device_) {
        auto* d = state_->find(*device_);
        stalled = d == nullptr || d->stalled;
      }
    }
    if (stalled) {
      state_->clock.sleep_for(timeout);
      return false;
    }
    if (!device_) {
      // The limit is in real time, not the simulated clock's, so a playback thread that has
      // stopped can delay a period by about two seconds but not block it for good.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
      // Lets the capture lead playback by 4,410 frames, or 100 ms. With nothing rendered, ten
      // periods of 441 pass freely, and an eleventh brings the count to 4,851; the next wait then
      // holds until 441 frames have been rendered.
      while (state_->renders_open.load() > 0 && state_->captured.load() > state_->rendered.load() + 4'410 &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
      state_->captured += period_;
      // A breath of real time per period, so that an engine's other threads (the
      // separator between capture and playback) are not left seconds of sound behind on
      // a busy machine; a simulated second still passes in about 50 ms.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state_->clock.sleep_for(std::chrono::microseconds(period_ * 1'000'000 / 44'100));
    // Packets pile up if the reader waits several times before reading. The count is changed
    // without the lock, so a stream belongs to one thread at a time.
    ++ready_;
    return true;
  }
  Result<std::size_t> next_packet_frames() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("packet")) return *e;
    return ready_ > 0 ? period_ : 0;
  }
  // With no packet ready it returns an empty one, not an error. A buffer that is too small fails
  // before the packet is taken, so it can be read again with a larger one.
  Result<CapturePacket> read_packet(std::span<float> out) override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("read")) return *e;
    if (ready_ == 0) return CapturePacket{};
    const auto ch = static_cast<std::size_t>(channels_);
    if (out.size() < period_ * ch) return Error("the packet is larger than the buffer");
    --ready_;
    // Signals fill at most two channels; further ones keep this silence.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(period_ * ch), 0.0f);
    for (std::size_t f = 0; f < period_; ++f) {
      // Positions count the frames read from this stream, starting at zero, so waiting alone does
      // not move the signal on.
      const std::uint64_t frame = frame_ + f;
      for (std::size_t c = 0; c < std::min<std::size_t>(ch, 2); ++c) {
        float v = 0.0f;
        if (device_) {
          if (auto* d = state_->find(*device_); d && d->signal) v = d->signal(frame, static_cast<int>(c));
        } else if (state_->player) {
          // Adds the player's sample once for each unmuted session of a wanted process, scaled by
          // its volume. A sample of 0.4 through sessions at 0.5 and 0.25 gives 0.2 + 0.1 = 0.3.
          // The sum is not limited to 1.
          const float s = state_->player(frame, static_cast<int>(c));
          for (const auto& [id, session] : state_->sessions)
            if (!session.mute && std::find(pids_.begin(), pids_.end(), session.pid) != pids_.end())
              v += s * session.volume;
        }
        out[f * ch + c] = v;
      }
    }
    frame_ += period_;
    // The silent flag is passed on beside the samples, which are filled in all the same.
    return CapturePacket{period_, state_->silent};
  }

 private:
  std::shared_ptr<State> state_;
  std::optional<std::string> device_;
  std::vector<std::uint32_t> pids_;
  int channels_;
  std::size_t period_ = 441;
  std::size_t ready_ = 0;
  std::uint64_t frame_ = 0;
};

}  // namespace

SimSoundDevices::SimSoundDevices(Clock& clock) : state_(std::make_shared<State>(clock)) {}
SimSoundDevices::~SimSoundDevices() = default;

Result<std::vector<SoundDevice>> SimSoundDevices::devices(SoundDirection direction) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->failure("devices")) return *e;
  std::vector<SoundDevice> out;
  for (const auto& d : state_->devices)
    if (d.direction == direction) out.push_back(d.info);
  return out;
}

// A default id whose device is missing gives the same error as no default at all.
Result<SoundDevice> SimSoundDevices::default_output() {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->failure("default_output")) return *e;
  if (state_->default_output)
    if (auto* d = state_->find(*state_->default_output)) return d->info;
  return Error("no default output device");
}

Result<std::unique_ptr<RenderStream>> SimSoundDevices::open_render(const SoundDevice& device, StreamFormat format) {
  {
    // The block ends the lock before the stream is built, because the stream's constructor takes
    // the same mutex.
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("open_render")) return *e;
    auto* d = state_->find(device.id);
    if (d == nullptr) return Error("No such entity");
    ++d->renders;
  }
  return std::unique_ptr<RenderStream>(new SimRender(state_, device.id, format.channels));
}

Result<std::unique_ptr<CaptureStream>> SimSoundDevices::open_capture(const SoundDevice& device, StreamFormat format) {
  {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("open_capture")) return *e;
    if (state_->find(device.id) == nullptr) return Error("No such entity");
  }
  return std::unique_ptr<CaptureStream>(new SimCapture(state_, device.id, {}, format.channels));
}

// Lists sessions device by device, playback devices only. A device whose sessions cannot be read
// is skipped and marks the list incomplete. Sessions whose device was removed are left out, but
// that alone does not mark it.
Result<SessionList> SimSoundDevices::sessions() {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->failure("sessions")) return *e;
  SessionList list;
  for (const auto& d : state_->devices) {
    if (d.direction != SoundDirection::Render) continue;
    if (!d.sessions_readable) {
      list.complete = false;
      continue;
    }
    for (const auto& [id, s] : state_->sessions)
      if (s.device == d.info.id) list.sessions.push_back({id, s.pid, s.captured});
  }
  return list;
}

Result<float> SimSoundDevices::session_volume(std::uint64_t session) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(session);
  if (it == state_->sessions.end()) return Error("No such entity");
  if (state_->unreadable.count(session)) return Error("the volume cannot be read");
  return it->second.volume;
}

Status SimSoundDevices::set_session_volume(std::uint64_t session, float level) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(session);
  if (it == state_->sessions.end()) return Error("No such entity");
  if (state_->unsettable.count(session)) return Error("the volume cannot be set");
  // Counts successful sets only; the refusals above return first.
  ++it->second.volume_sets;
  it->second.volume = stored_level(level);
  return {};
}

Status SimSoundDevices::set_session_mute(std::uint64_t session, bool mute) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->failure("mute")) return *e;
  auto it = state_->sessions.find(session);
  if (it == state_->sessions.end()) return Error("No such entity");
  it->second.mute = mute;
  return {};
}

// In cubic mode the level is kept as a cube root in steps of 1/65,536, so what is read back may
// differ slightly from what was set. 0.125 has the root 0.5, which is step 32,768, and comes back
// exactly; 0.5 lands on step 52,016 and comes back as about 0.5000012. This mode also clamps to
// 0..1, while the linear one returns the level unchanged. Callers here already hold the lock, so
// it must not be taken again.
float SimSoundDevices::stored_level(float level) const {
  if (!state_->cubic) return level;
  const double steps = std::round(std::cbrt(std::clamp(static_cast<double>(level), 0.0, 1.0)) * 65536.0);
  const double root = steps / 65536.0;
  return static_cast<float>(root * root * root);
}

// The process ids are not checked here but matched for each packet, so a session added later is
// heard too.
Result<std::unique_ptr<CaptureStream>> SimSoundDevices::open_process_capture(std::vector<std::uint32_t> pids,
                                                                             StreamFormat format) {
  {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->failure("process_capture")) return *e;
  }
  return std::unique_ptr<CaptureStream>(new SimCapture(state_, std::nullopt, std::move(pids), format.channels));
}

void SimSoundDevices::add_device(SoundDirection direction, std::string id, std::optional<std::string> name,
                                 std::optional<std::string> interface_name) {
  std::lock_guard lock(state_->mutex);
  State::Device d;
  d.direction = direction;
  d.info = SoundDevice{std::move(id), std::move(name), std::move(interface_name)};
  state_->devices.push_back(std::move(d));
}

// Takes the device's recorded samples with it, while its sessions and the default id stay. Open
// streams on it behave as stalled until a device with that id is added again.
void SimSoundDevices::remove_device(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->devices, [&](const State::Device& d) { return d.info.id == id; });
}

void SimSoundDevices::set_default_output(std::optional<std::string> id) {
  std::lock_guard lock(state_->mutex);
  state_->default_output = std::move(id);
}

// The signal is called with the lock held and must not call back into these devices. An unknown
// device is ignored.
void SimSoundDevices::set_capture_signal(const std::string& device, Signal signal) {
  std::lock_guard lock(state_->mutex);
  if (auto* d = state_->find(device)) d->signal = std::move(signal);
}

void SimSoundDevices::set_player_signal(Signal signal) {
  std::lock_guard lock(state_->mutex);
  state_->player = std::move(signal);
}

void SimSoundDevices::set_stalled(const std::string& device, bool stalled) {
  std::lock_guard lock(state_->mutex);
  if (auto* d = state_->find(device)) d->stalled = stalled;
}

void SimSoundDevices::set_silent_packets(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

void SimSoundDevices::set_cubic_volumes(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->cubic = on;
}

// Applies to streams opened from now on. At least one frame is kept, since a period of zero would
// let waits pass without moving the clock.
void SimSoundDevices::set_period_frames(std::size_t frames) {
  std::lock_guard lock(state_->mutex);
  state_->period = std::max<std::size_t>(1, frames);
}

std::uint64_t SimSoundDevices::add_session(std::uint32_t pid, std::string device, float volume) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->next_session++;
  // The starting volume goes through the same rounding as later sets, so set_cubic_volumes() must
  // come first to affect it.
  state_->sessions[id] = SessionState{pid, std::move(device), stored_level(volume), false, 0, true};
  return id;
}

void SimSoundDevices::remove_session(std::uint64_t session) {
  std::lock_guard lock(state_->mutex);
  state_->sessions.erase(session);
}

void SimSoundDevices::set_session_captured(std::uint64_t session, bool captured) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->sessions.find(session); it != state_->sessions.end()) it->second.captured = captured;
}

void SimSoundDevices::set_device_sessions_readable(const std::string& device, bool readable) {
  std::lock_guard lock(state_->mutex);
  if (auto* d = state_->find(device)) d->sessions_readable = readable;
}

// Sets both switches at once: (id, true, false) makes reads fail and also lets volume sets work
// again.
void SimSoundDevices::fail_session(std::uint64_t session, bool read, bool write) {
  std::lock_guard lock(state_->mutex);
  if (read) state_->unreadable.insert(session); else state_->unreadable.erase(session);
  if (write) state_->unsettable.insert(session); else state_->unsettable.erase(session);
}

// One message per operation name, for all devices and sessions; a second call replaces the first.
void SimSoundDevices::fail(const std::string& operation, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->failures[operation] = std::move(message);
}

void SimSoundDevices::heal(const std::string& operation) {
  std::lock_guard lock(state_->mutex);
  state_->failures.erase(operation);
}

std::optional<SimSoundDevices::SessionState> SimSoundDevices::session(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(id);
  if (it == state_->sessions.end()) return std::nullopt;
  return it->second;
}

std::vector<float> SimSoundDevices::played(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->find(device);
  return d ? d->played : std::vector<float>{};
}

std::vector<std::size_t> SimSoundDevices::writes(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->find(device);
  return d ? d->writes : std::vector<std::size_t>{};
}

// Returns how often the device was opened for playback, closed streams included; open_streams()
// gives the number open now, captures among them.
int SimSoundDevices::open_renders(const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->find(device);
  return d ? d->renders : 0;
}

int SimSoundDevices::open_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_streams;
}

}  // namespace lvx
