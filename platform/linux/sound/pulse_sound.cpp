#include "platform/linux/sound/pulse_sound.h"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/proc_stat.h"

namespace lvx {

struct PulseSoundDevices::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Told of every new or changed sink input (true when new), on the loop's thread (under
  // its lock).
  std::vector<std::function<void(std::uint32_t, bool)>*> sink_input_watchers;
  // Each process capture's answer to "do you record this sink input (on this sink)?",
  // asked under the lock.
  std::vector<std::function<bool(std::uint32_t, std::uint32_t)>*> recorders;
  bool subscribed = false;
  bool records(std::uint32_t input, std::uint32_t sink) const {
    for (auto* recorder : recorders)
      if ((*recorder)(input, sink)) return true;
    return false;
  }
  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
  Error error() const { return Error(pa_strerror(pa_context_errno(context))); }
};

namespace {

using Connection = PulseSoundDevices::Connection;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Under the loop's lock: waits for an operation to finish.
bool finish(Connection& c, pa_operation* op) {
  if (op == nullptr) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(c.loop);
  pa_operation_unref(op);
  return true;
}

struct Query {
  explicit Query(Connection* connection) : c(connection) {}
  Connection* c;
  std::vector<SoundDevice> devices;
  SessionList sessions;
  std::string default_sink;
  // For one sink input.
  bool found = false;
  pa_cvolume volume{};
  std::uint32_t sink = PA_INVALID_INDEX;
  std::uint32_t monitor_source = PA_INVALID_INDEX;
  bool success = true;
};

// Where the player's streams are kept while an engine records them: a float sink of our
// own that nobody hears. One per capture, named after our process so that a sink left by
// a process that died can be told from a live one.
constexpr std::string_view kPrivateSinkPrefix = "lvx_player_capture.";

bool is_private_sink(const char* name) {
  return name != nullptr && std::string_view(name).substr(0, kPrivateSinkPrefix.size()) == kPrivateSinkPrefix;
}

// A listing callback is called once per item and once more at the end (eol > 0, or < 0 on
// failure); the end wakes the waiting caller.
bool list_ended(Query* q, int eol) {
  if (eol == 0) return false;
  if (eol < 0) q->success = false;
  pa_threaded_mainloop_signal(q->c->loop, 0);
  return true;
}

std::optional<std::string> prop(const pa_proplist* p, const char* key) {
  const char* v = pa_proplist_gets(p, key);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The card or headset carrying a device: its card's name, else its bus path, else its
// card. A device on none of them (virtual, network, some wireless ones) is an interface of
// its own, shared with no other device, so a microphone of that kind has no headset twin.
std::string interface_of(const pa_proplist* p, std::uint32_t card, const char* kind, const char* name) {
  if (auto card_name = prop(p, "alsa.card_name")) return *card_name;
  if (auto path = prop(p, PA_PROP_DEVICE_BUS_PATH)) return *path;
  if (card != PA_INVALID_INDEX) return "card " + std::to_string(card);
  return std::string(kind) + " " + (name ? name : "");
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (list_ended(q, eol)) return;
  if (q->found && i->index != q->sink) return;
  if (q->found) q->monitor_source = i->monitor_source;
  if (!q->found && is_private_sink(i->name)) return;  // the player's parking place is no output
  q->devices.push_back({i->name, i->description ? std::optional<std::string>(i->description) : std::nullopt,
                        interface_of(i->proplist, i->card, "sink", i->name)});
}

void on_source(pa_context*, const pa_source_info* i, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (list_ended(q, eol)) return;
  if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are never microphones
  q->devices.push_back({i->name, i->description ? std::optional<std::string>(i->description) : std::nullopt,
                        interface_of(i->proplist, i->card, "source", i->name)});
}

std::uint32_t pid_of(const pa_proplist* p) {
  if (auto text = prop(p, PA_PROP_APPLICATION_PROCESS_ID))
    return static_cast<std::uint32_t>(std::strtoul(text->c_str(), nullptr, 10));
  return 0;
}

void on_sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (list_ended(q, eol)) return;
  q->sessions.sessions.push_back({i->index, pid_of(i->proplist), q->c->records(i->index, i->sink)});
  q->found = true;
  q->volume = i->volume;
  q->sink = i->sink;
}

void on_server(pa_context*, const pa_server_info* i, void* data) {
  auto* q = static_cast<Query*>(data);
  if (i && i->default_sink_name) q->default_sink = i->default_sink_name;
  pa_threaded_mainloop_signal(q->c->loop, 0);
}

void on_success(pa_context*, int success, void* data) {
  auto* q = static_cast<Query*>(data);
  q->success = success != 0;
  pa_threaded_mainloop_signal(q->c->loop, 0);
}

void on_context(pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); }

// Wakes the owner of a stream from the server's thread; the owner waits with a time-out.
struct Wakeup {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;
  void notify() {
    {
      std::lock_guard lock(mutex);
      pending = true;
    }
    cv.notify_one();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    const bool woke = cv.wait_for(lock, timeout, [&] { return pending; });
    pending = false;
    return woke;
  }
};

struct StreamBase {
  std::shared_ptr<Connection> c;
  pa_stream* stream = nullptr;
  Wakeup wakeup;
  std::size_t frame_bytes = 8;
  std::size_t taken_frames = 0;  // of the fragment a read left unfinished
  std::optional<std::chrono::steady_clock::time_point> last_data;  // when it last held sound

  ~StreamBase() { (void)close(); }
  // Disconnects and releases the stream; an error when it had failed (the server went
  // away, the device vanished) or the disconnect failed.
  Status close() {
    if (!stream) return {};
    LoopLock lock(c->loop);
    Status result;
    if (failed()) result = error();
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (pa_stream_disconnect(stream) < 0 && result.ok()) result = error();
    pa_stream_unref(stream);
    stream = nullptr;
    return result;
  }
  bool failed() const { return pa_stream_get_state(stream) != PA_STREAM_READY; }
  Error error() const { return c->error(); }
  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<StreamBase*>(data);
    self->wakeup.notify();
    (void)s;
    pa_threaded_mainloop_signal(self->c->loop, 0);
  }
  static void on_io(pa_stream*, std::size_t, void* data) { static_cast<StreamBase*>(data)->wakeup.notify(); }

  // Under the lock: waits until the stream is ready or failed.
  Status await_ready() {
    while (true) {
      const pa_stream_state_t st = pa_stream_get_state(stream);
      if (st == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(st)) return error();
      pa_threaded_mainloop_wait(c->loop);
    }
  }
};

class PulseRender final : public RenderStream {
 public:
  std::size_t buffer_frames() const override { return buffer_frames_; }
  std::size_t period_frames() const override { return period_frames_; }
  Status start() override { return {}; }
  Status stop() override { return s_.close(); }
  Result<std::size_t> queued_frames() override {
    LoopLock lock(s_.c->loop);
    if (s_.failed()) return s_.error();
    const std::size_t writable = pa_stream_writable_size(s_.stream);
    if (writable == static_cast<std::size_t>(-1)) return s_.error();
    const std::size_t free = std::min(writable / s_.frame_bytes, buffer_frames_);
    return buffer_frames_ - free;
  }
  Status write(std::span<const float> samples) override {
    LoopLock lock(s_.c->loop);
    if (pa_stream_write(s_.stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return s_.error();
    return {};
  }
  bool wait(std::chrono::milliseconds timeout) override {
    // The first wake-up is the request for the initial fill. A sink that was idle may
    // take a second or two to ask again: a null sink keeps the long sleep it chose
    // before our stream came, a suspended device resumes first. Until it has asked
    // once, or the grace has passed, a silence is not a hung device: the wait says
    // "go on" after its usual time-out, so the caller still sees its stop flag.
    const bool woke = s_.wakeup.wait(timeout);
    if (woke) ++wakeups_;
    if (!woke && (wakeups_ >= 2 || std::chrono::steady_clock::now() - opened_ >= kStartGrace)) return false;
    LoopLock lock(s_.c->loop);
    return !s_.failed();
  }

  static constexpr auto kStartGrace = std::chrono::milliseconds(3000);
  StreamBase s_;
  int wakeups_ = 0;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::size_t buffer_frames_ = 0;
  std::size_t period_frames_ = 0;
};

pa_sample_spec spec_of(StreamFormat f) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<std::uint32_t>(f.rate_hz);
  spec.channels = static_cast<std::uint8_t>(f.channels);
  return spec;
}

// The callers' channel order: front left, front right, front centre, low frequency, back
// left, back right, side left, side right, as many as there are channels (one is mono).
// The server then hands each position over by name, whatever the layout of the sound it
// records; its own default order for eight channels puts a left channel second.
pa_channel_map map_of(StreamFormat f) {
  static constexpr pa_channel_position_t kOrder[] = {
      PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
      PA_CHANNEL_POSITION_LFE,        PA_CHANNEL_POSITION_REAR_LEFT,   PA_CHANNEL_POSITION_REAR_RIGHT,
      PA_CHANNEL_POSITION_SIDE_LEFT,  PA_CHANNEL_POSITION_SIDE_RIGHT};
  pa_channel_map map;
  pa_channel_map_init(&map);
  const auto n = static_cast<unsigned>(std::clamp(f.channels, 1, static_cast<int>(PA_CHANNELS_MAX)));
  map.channels = static_cast<std::uint8_t>(n);
  for (unsigned i = 0; i < n; ++i)
    map.map[i] = n == 1   ? PA_CHANNEL_POSITION_MONO
                 : i < 8 ? kOrder[i]
                         : static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + (i - 8));
  return map;
}

// Under the lock. A record stream of `source`, or of one sink input alone when given
// (with no source the server takes that input's sink's monitor). Inside a callback of the
// loop it cannot wait: then the stream is handed back while it still connects.
Result<std::unique_ptr<StreamBase>> open_record(const std::shared_ptr<Connection>& c, const char* source,
                                                StreamFormat format, std::optional<std::uint32_t> sink_input,
                                                const std::shared_ptr<Wakeup>& wakeup, bool await = true) {
  auto s = std::make_unique<StreamBase>();
  s->c = c;
  s->frame_bytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  const pa_sample_spec spec = spec_of(format);
  const pa_channel_map map = map_of(format);
  s->stream = pa_stream_new(c->context, "Lorvane Vudev capture", &spec, &map);
  if (!s->stream) return c->error();
  if (sink_input && pa_stream_set_monitor_stream(s->stream, *sink_input) < 0) return c->error();
  pa_stream_set_state_callback(s->stream, StreamBase::on_state, s.get());
  // Every stream of a capture wakes the same waiter.
  pa_stream_set_read_callback(
      s->stream, [](pa_stream*, std::size_t, void* data) { static_cast<Wakeup*>(data)->notify(); }, wakeup.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(s->frame_bytes * static_cast<std::size_t>(format.rate_hz) / 100);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(s->stream, source, &attr, flags) < 0) return c->error();
  if (await) {
    if (Status st = s->await_ready(); !st.ok()) return std::move(st).error();
  }
  return s;
}

class PlayerRoute;

// One or more record streams; with several (a program's sink inputs), their sound is
// summed, each contributing what it has.
class PulseCapture final : public CaptureStream {
 public:
  ~PulseCapture() override;
  Status start() override { return {}; }
  Status stop() override;
  bool wait(std::chrono::milliseconds timeout) override {
    // As for playback, an idle source (a suspended device, the monitor of an idle sink)
    // may take a while to deliver its first data; until then a silence is no loss of
    // the device, yet the caller gets its turn after its usual time-out.
    // A source may also deliver ahead of time (the server's generators post seconds at
    // once, then sleep): until what it delivered has played out, it is not gone either.
    const bool woke = wakeup_->wait(timeout);
    const auto now = std::chrono::steady_clock::now();
    if (woke) {
      if (wakeups_++ == 0) first_data_ = now;
      return true;
    }
    if (wakeups_ == 0) return now - opened_ < kStartGrace;
    // (With a moment's slack: such a source posts its next batch just as the last runs out.)
    const auto played_out = first_data_ + std::chrono::microseconds(delivered_frames_ * 1'000'000 / rate_hz_);
    return now < played_out + std::chrono::milliseconds(100);
  }
  Result<std::size_t> next_packet_frames() override {
    LoopLock lock(c_->loop);
    bool any = false;
    for (std::size_t k = 0; k < streams_.size(); ++k) {
      auto& s = streams_[k];
      if (!s->stream || s->failed()) {
        // A program's own stream that ended is no error; the stream everything goes
        // through is.
        if (k == 0 && first_is_essential_) return s->error();
        continue;
      }
      any = true;
    }
    if (!any && !streams_.empty() && single_) return streams_.front()->error();
    return frames_in_step();
  }
  Result<CapturePacket> read_packet(std::span<float> out) override {
    LoopLock lock(c_->loop);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t frames = std::min(frames_in_step(), out.size() / channels);
    bool all_silent = true;
    std::fill(out.begin(), out.end(), 0.0f);
    for (auto& s : streams_) {
      if (!s->stream || s->failed()) continue;
      // The server hands sound over in fragments of its own size, which may be larger
      // than `out`: what does not fit stays for the next read.
      std::size_t offset = 0;
      while (offset < frames && pa_stream_readable_size(s->stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s->stream, &data, &bytes) < 0) return s->error();
        if (bytes == 0) break;
        const std::size_t fragment = bytes / s->frame_bytes;
        const std::size_t n = std::min(fragment - s->taken_frames, frames - offset);
        if (data != nullptr) {
          all_silent = false;
          const auto* in = static_cast<const float*>(data) + s->taken_frames * channels;
          for (std::size_t i = 0; i < n * channels; ++i) out[offset * channels + i] += in[i];
        }
        offset += n;
        s->taken_frames += n;
        if (s->taken_frames >= fragment) {
          pa_stream_drop(s->stream);
          s->taken_frames = 0;
        }
      }
    }
    delivered_frames_ += frames;
    return CapturePacket{frames, all_silent && frames > 0};
  }

  // Under the lock: how many frames the next read takes from each stream, so that
  // several streams summed stay in step: what the stream holding the least has, among
  // those that delivered lately. A stream gone quiet (a paused program's) does not hold
  // the others up for longer than a moment.
  std::size_t frames_in_step() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::size_t> least;
    for (auto& s : streams_) {
      if (!s->stream || s->failed()) continue;
      const std::size_t bytes = pa_stream_readable_size(s->stream);
      const std::size_t queued = bytes == static_cast<std::size_t>(-1) ? 0 : bytes / s->frame_bytes;
      const std::size_t held = queued > s->taken_frames ? queued - s->taken_frames : 0;
      if (held > 0) s->last_data = now;
      if (held > 0 || (s->last_data && now - *s->last_data < kQuietStream))
        least = std::min(least.value_or(held), held);
    }
    return least.value_or(0);
  }

  static constexpr auto kStartGrace = std::chrono::milliseconds(3000);
  static constexpr auto kQuietStream = std::chrono::milliseconds(200);
  int wakeups_ = 0;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now(), first_data_;
  std::uint64_t delivered_frames_ = 0;
  std::uint64_t rate_hz_ = 44'100;
  std::shared_ptr<Connection> c_;
  std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
  std::vector<std::unique_ptr<StreamBase>> streams_;  // changed only under the loop's lock
  int channels_ = 2;
  bool single_ = true;
  bool first_is_essential_ = false;
  std::unique_ptr<PlayerRoute> route_;
};

// Sink inputs, sinks and the server's default sink, as the routing needs them.
struct InputRow {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;
  std::uint32_t pid = 0;
};
struct SinkRow {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::uint32_t module = PA_INVALID_INDEX;
};
struct Listing {
  explicit Listing(Connection* connection) : c(connection) {}
  Connection* c;
  std::vector<InputRow> inputs;
  std::vector<SinkRow> sinks;
  std::string default_sink;
  std::uint32_t module = PA_INVALID_INDEX;
  bool ok = true;
};

bool listing_ended(Listing* l, int eol) {
  if (eol == 0) return false;
  if (eol < 0) l->ok = false;
  pa_threaded_mainloop_signal(l->c->loop, 0);
  return true;
}

// Under the lock: every sink input, every sink and the default sink's name.
bool list_all(Connection& c, Listing& l) {
  auto on_input = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
    auto* into = static_cast<Listing*>(data);
    if (!listing_ended(into, eol)) into->inputs.push_back({i->index, i->sink, pid_of(i->proplist)});
  };
  auto on_sink_row = [](pa_context*, const pa_sink_info* i, int eol, void* data) {
    auto* into = static_cast<Listing*>(data);
    if (!listing_ended(into, eol)) into->sinks.push_back({i->index, i->name ? i->name : "", i->owner_module});
  };
  auto on_info = [](pa_context*, const pa_server_info* i, void* data) {
    auto* into = static_cast<Listing*>(data);
    if (i && i->default_sink_name) into->default_sink = i->default_sink_name;
    pa_threaded_mainloop_signal(into->c->loop, 0);
  };
  return finish(c, pa_context_get_sink_input_info_list(c.context, on_input, &l)) &&
         finish(c, pa_context_get_sink_info_list(c.context, on_sink_row, &l)) &&
         finish(c, pa_context_get_server_info(c.context, on_info, &l)) && l.ok;
}

// Under the lock: where a stream taken off one of our sinks goes when its own sink is
// gone: the default sink, else any sink that is not ours.
std::uint32_t fallback_sink(const Listing& l) {
  for (const auto& s : l.sinks)
    if (s.name == l.default_sink && !is_private_sink(s.name.c_str())) return s.index;
  for (const auto& s : l.sinks)
    if (!is_private_sink(s.name.c_str())) return s.index;
  return PA_INVALID_INDEX;
}

bool move_input(Connection& c, std::uint32_t input, std::uint32_t sink) {
  Query q{&c};
  return finish(c, pa_context_move_sink_input_by_index(c.context, input, sink, on_success, &q)) && q.success;
}

bool unload_module(Connection& c, std::uint32_t module) {
  Query q{&c};
  return finish(c, pa_context_unload_module(c.context, module, on_success, &q)) && q.success;
}

// Under the lock: sinks of ours left by a process that has ended give their streams back
// and go.
void clear_left_sinks(Connection& c) {
  Listing l{&c};
  if (!list_all(c, l)) return;
  for (const auto& sink : l.sinks) {
    if (!is_private_sink(sink.name.c_str())) continue;
    const auto owner = static_cast<pid_t>(std::strtol(sink.name.c_str() + kPrivateSinkPrefix.size(), nullptr, 10));
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::uint32_t to = fallback_sink(l);
    for (const auto& input : l.inputs)
      if (input.sink == sink.index && to != PA_INVALID_INDEX) move_input(c, input.index, to);
    if (sink.module != PA_INVALID_INDEX) unload_module(c, sink.module);
  }
}

// Keeps a program's streams on a sink of our own while it is recorded, so that their
// sound reaches us as floats after their own volume, whatever the sample format of the
// sink they play on (a 16-bit sink would keep only a few bits of a stream held at a
// near-silent level), and so that nobody hears them directly. Streams the program opens
// later are taken too. Streams that cannot be moved are recorded where they play.
// Closing moves every stream back to the sink it came from and removes our sink.
class PlayerRoute {
 public:
  PlayerRoute(std::shared_ptr<Connection> c, PulseCapture& capture, std::vector<std::uint32_t> pids,
              StreamFormat format)
      : c_(std::move(c)), capture_(capture), pids_(std::move(pids)), format_(format) {}
  PlayerRoute(const PlayerRoute&) = delete;
  PlayerRoute& operator=(const PlayerRoute&) = delete;

  // Under the lock.
  Status open() {
    clear_left_sinks(*c_);
    if (load_sink()) {
      const std::string monitor = sink_name_ + ".monitor";
      auto s = open_record(c_, monitor.c_str(), format_, std::nullopt, capture_.wakeup_);
      if (!s.ok()) {
        unload_module(*c_, module_);
        module_ = PA_INVALID_INDEX;
        sink_index_ = PA_INVALID_INDEX;
      } else {
        capture_.streams_.push_back(std::move(s).value());
        capture_.first_is_essential_ = true;
      }
    }
    c_->recorders.push_back(&recorder_);
    // Watch before listing, so that no stream opened in between is missed.
    if (!subscribe()) return c_->error();
    Listing l{c_.get()};
    if (!list_all(*c_, l)) return c_->error();
    for (const auto& input : l.inputs)
      if (wanted(input.pid)) take(input.index, input.sink);
    await_pending();
    return {};
  }

  // Takes the lock; the capture's streams are closed already.
  void close() {
    LoopLock lock(c_->loop);
    if (closed_) return;
    closed_ = true;
    std::erase(c_->sink_input_watchers, &watcher_);
    std::erase(c_->recorders, &recorder_);
    await_pending();
    if (module_ == PA_INVALID_INDEX) return;
    Listing l{c_.get()};
    if (list_all(*c_, l)) {
      const std::uint32_t fallback = fallback_sink(l);
      for (const auto& input : l.inputs) {
        if (input.sink != sink_index_) continue;
        std::uint32_t to = fallback;
        if (auto it = origins_.find(input.index); it != origins_.end()) {
          for (const auto& sink : l.sinks)
            if (sink.index == it->second && !is_private_sink(sink.name.c_str())) to = sink.index;
        }
        if (to != PA_INVALID_INDEX) move_input(*c_, input.index, to);
      }
    }
    // Anything still on it is moved to the default sink by the server itself.
    unload_module(*c_, module_);
  }

 private:
  // One of the given processes, or one they started since (a process whose parent, or
  // the parent's parent and so on, is one of them).
  bool wanted(std::uint32_t pid) const {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
      if (std::find(pids_.begin(), pids_.end(), pid) != pids_.end()) return true;
      auto parent = proc_parent(pid);
      if (!parent || *parent == pid) return false;
      pid = *parent;
    }
    return false;
  }

  bool load_sink() {
    static std::atomic<unsigned> serial{0};
    sink_name_ = std::string(kPrivateSinkPrefix) + std::to_string(getpid()) + "." + std::to_string(serial++);
    const std::string args = "sink_name=" + sink_name_ + " format=float32le rate=" + std::to_string(format_.rate_hz) +
                             " channels=2 sink_properties='device.description=\"Lorvane Vudev player capture\"'";
    Listing l{c_.get()};
    auto on_index = [](pa_context*, std::uint32_t index, void* data) {
      auto* into = static_cast<Listing*>(data);
      into->module = index;
      pa_threaded_mainloop_signal(into->c->loop, 0);
    };
    if (!finish(*c_, pa_context_load_module(c_->context, "module-null-sink", args.c_str(), on_index, &l)) ||
        l.module == PA_INVALID_INDEX)
      return false;
    module_ = l.module;
    if (list_all(*c_, l)) {
      for (const auto& sink : l.sinks)
        if (sink.name == sink_name_) sink_index_ = sink.index;
    }
    if (sink_index_ == PA_INVALID_INDEX) {
      unload_module(*c_, module_);
      module_ = PA_INVALID_INDEX;
      return false;
    }
    return true;
  }

  bool subscribe() {
    c_->sink_input_watchers.push_back(&watcher_);
    if (c_->subscribed) return true;
    Query q{c_.get()};
    if (!finish(*c_, pa_context_subscribe(c_->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, on_success, &q)) ||
        !q.success)
      return false;
    c_->subscribed = true;
    return true;
  }

  // On the loop's thread: a new sink input (is it the program's?), or a change of one
  // (did something move one of the program's streams off our sink?).
  void on_input_event(std::uint32_t index, bool is_new) {
    if (closed_) return;
    if (!is_new && !origins_.count(index)) return;
    ++pending_;
    auto on_new = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
      auto* self = static_cast<PlayerRoute*>(data);
      if (eol != 0) {
        self->done();
        return;
      }
      if (!self->closed_ && self->wanted(pid_of(i->proplist))) self->take(i->index, i->sink);
    };
    // Moved elsewhere (by the user, or by the server when a device came): that sink is
    // where it goes back to at the end, but while we record it plays on ours.
    auto on_change = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
      auto* self = static_cast<PlayerRoute*>(data);
      if (eol != 0) {
        self->done();
        return;
      }
      if (self->closed_ || i->sink == self->sink_index_ || !self->origins_.count(i->index)) return;
      self->origins_[i->index] = i->sink;
      self->move_here(i->index);
    };
    if (pa_operation* op = pa_context_get_sink_input_info(c_->context, index, is_new ? +on_new : +on_change, this))
      pa_operation_unref(op);
    else
      done();
  }

  // Under the lock, and without waiting (it may run inside a callback): moves the input
  // to our sink, or records it where it plays when it cannot be moved.
  void take(std::uint32_t input, std::uint32_t sink) {
    if (!taken_.insert(input).second) return;
    if (sink_index_ == PA_INVALID_INDEX) {
      record_alone(input);
      return;
    }
    if (sink == sink_index_) return;
    origins_[input] = sink;
    move_here(input);
  }

  void move_here(std::uint32_t input) {
    struct Move {
      PlayerRoute* self;
      std::uint32_t input;
    };
    auto on_moved = [](pa_context*, int success, void* data) {
      std::unique_ptr<Move> move(static_cast<Move*>(data));
      if (!success && !move->self->closed_) move->self->record_alone(move->input);
      move->self->done();
    };
    auto* move = new Move{this, input};
    ++pending_;
    if (pa_operation* op = pa_context_move_sink_input_by_index(c_->context, input, sink_index_, on_moved, move)) {
      pa_operation_unref(op);
    } else {
      delete move;
      done();
      record_alone(input);
    }
  }

  void record_alone(std::uint32_t input) {
    origins_.erase(input);
    auto s = open_record(c_, nullptr, format_, input, capture_.wakeup_, false);
    if (!s.ok()) return;
    capture_.streams_.push_back(std::move(s).value());
    alone_.insert(input);
  }

  void done() {
    --pending_;
    pa_threaded_mainloop_signal(c_->loop, 0);
  }

  // Under the lock. A connection that failed cancels its operations without calling back.
  void await_pending() {
    while (pending_ > 0 && PA_CONTEXT_IS_GOOD(pa_context_get_state(c_->context))) pa_threaded_mainloop_wait(c_->loop);
  }

  std::shared_ptr<Connection> c_;
  PulseCapture& capture_;
  std::vector<std::uint32_t> pids_;
  StreamFormat format_;
  std::function<void(std::uint32_t, bool)> watcher_ = [this](std::uint32_t index, bool is_new) {
    on_input_event(index, is_new);
  };
  std::string sink_name_;
  std::uint32_t module_ = PA_INVALID_INDEX;
  std::uint32_t sink_index_ = PA_INVALID_INDEX;
  std::function<bool(std::uint32_t, std::uint32_t)> recorder_ = [this](std::uint32_t input, std::uint32_t sink) {
    return (sink_index_ != PA_INVALID_INDEX && sink == sink_index_) || alone_.count(input) > 0;
  };
  std::map<std::uint32_t, std::uint32_t> origins_;  // sink input → the sink it came from
  std::set<std::uint32_t> taken_;
  std::set<std::uint32_t> alone_;  // recorded where they play
  int pending_ = 0;  // operations whose callbacks still refer to this
  bool closed_ = false;
};

PulseCapture::~PulseCapture() { (void)stop(); }

Status PulseCapture::stop() {
  // The route's callbacks add streams to the list: it goes first (it takes the lock, and
  // waits under it, so not inside ours), and the list is walked under the lock.
  if (route_) route_->close();
  LoopLock lock(c_->loop);
  Status result;
  for (std::size_t k = 0; k < streams_.size(); ++k) {
    Status closed = streams_[k]->close();
    // A program's own stream that ended is no failure; the one everything goes through is.
    const bool essential = single_ || (k == 0 && first_is_essential_);
    if (essential && result.ok() && !closed.ok()) result = std::move(closed);
  }
  return result;
}

void on_subscription(pa_context*, pa_subscription_event_type_t t, std::uint32_t index, void* data) {
  auto* c = static_cast<Connection*>(data);
  if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (type != PA_SUBSCRIPTION_EVENT_NEW && type != PA_SUBSCRIPTION_EVENT_CHANGE) return;
  for (auto* watcher : c->sink_input_watchers) (*watcher)(index, type == PA_SUBSCRIPTION_EVENT_NEW);
}

// Fills the query's volume and sinks from one sink input; false when there is none.
bool read_sink_input(Query& q, std::uint32_t index) {
  return finish(*q.c, pa_context_get_sink_input_info(q.c->context, index, on_sink_input, &q)) && q.found;
}

}  // namespace

PulseSoundDevices::PulseSoundDevices() = default;
PulseSoundDevices::~PulseSoundDevices() = default;

Result<std::shared_ptr<PulseSoundDevices::Connection>> PulseSoundDevices::connection() {
  // One thread at a time looks at, and replaces, the connection; each caller keeps the
  // connection it got alive for as long as it uses it, as every stream does. A
  // connection the server dropped (it restarted, or went away) is replaced by a new one.
  std::lock_guard guard(connection_mutex_);
  if (connection_) {
    LoopLock lock(connection_->loop);
    if (pa_context_get_state(connection_->context) == PA_CONTEXT_READY) return connection_;
  }
  auto c = std::make_shared<Connection>();
  c->loop = pa_threaded_mainloop_new();
  if (!c->loop) return Error("could not reach the sound server");
  c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Lorvane Vudev");
  if (!c->context) return Error("could not reach the sound server");
  pa_context_set_state_callback(c->context, on_context, c->loop);
  pa_context_set_subscribe_callback(c->context, on_subscription, c.get());
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return error_with_cause("could not reach the sound server", c->error());
  if (pa_threaded_mainloop_start(c->loop) < 0) return Error("could not reach the sound server");
  {
    LoopLock lock(c->loop);
    while (true) {
      const pa_context_state_t st = pa_context_get_state(c->context);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return error_with_cause("could not reach the sound server", c->error());
      pa_threaded_mainloop_wait(c->loop);
    }
    // A run that ended without closing its capture left the player on a sink nobody hears.
    clear_left_sinks(*c);
  }
  connection_ = c;
  return c;
}

Result<std::vector<SoundDevice>> PulseSoundDevices::devices(SoundDirection direction) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  Query q{conn.get()};
  LoopLock lock(q.c->loop);
  pa_operation* op = direction == SoundDirection::Render
                         ? pa_context_get_sink_info_list(q.c->context, on_sink, &q)
                         : pa_context_get_source_info_list(q.c->context, on_source, &q);
  if (!finish(*q.c, op) || !q.success) return q.c->error();
  return q.devices;
}

Result<SoundDevice> PulseSoundDevices::default_output() {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  Query q{conn.get()};
  {
    LoopLock lock(q.c->loop);
    if (!finish(*q.c, pa_context_get_server_info(q.c->context, on_server, &q))) return q.c->error();
  }
  auto all = devices(SoundDirection::Render);
  if (!all.ok()) return std::move(all).error();
  for (auto& d : all.value())
    if (d.id == q.default_sink) return d;
  if (!all.value().empty()) return all.value().front();
  return Error("no default output device");
}

Result<std::unique_ptr<RenderStream>> PulseSoundDevices::open_render(const SoundDevice& device, StreamFormat format) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  auto r = std::make_unique<PulseRender>();
  r->s_.c = conn;
  r->s_.frame_bytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  r->period_frames_ = static_cast<std::size_t>(format.rate_hz) / 100;  // 10 ms
  // Four periods: without real-time priority a busy machine may hold a thread up a while.
  r->buffer_frames_ = 4 * r->period_frames_;
  const pa_sample_spec spec = spec_of(format);
  LoopLock lock(conn->loop);
  const pa_channel_map map = map_of(format);
  r->s_.stream = pa_stream_new(conn->context, "Lorvane Vudev", &spec, &map);
  if (!r->s_.stream) return conn->error();
  pa_stream_set_state_callback(r->s_.stream, StreamBase::on_state, &r->s_);
  pa_stream_set_write_callback(r->s_.stream, StreamBase::on_io, &r->s_);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(r->buffer_frames_ * r->s_.frame_bytes);
  attr.prebuf = 0;  // play from the first write; the filler keeps the buffer full
  attr.minreq = static_cast<std::uint32_t>(r->period_frames_ * r->s_.frame_bytes);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(r->s_.stream, device.id.c_str(), &attr, flags, nullptr, nullptr) < 0)
    return conn->error();
  if (Status s = r->s_.await_ready(); !s.ok()) return std::move(s).error();
  // The server may grant a larger buffer than asked for.
  if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(r->s_.stream))
    r->buffer_frames_ = std::max<std::size_t>(r->buffer_frames_, got->tlength / r->s_.frame_bytes);
  // The server takes sound from a stream a whole latency ahead of playing it, and what is
  // written after it ran dry lands behind what it took. So a writer that keeps "one
  // period" queued must keep the whole buffer queued here.
  r->period_frames_ = r->buffer_frames_;
  return std::unique_ptr<RenderStream>(std::move(r));
}


Result<std::unique_ptr<CaptureStream>> PulseSoundDevices::open_capture(const SoundDevice& device, StreamFormat format) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  auto capture = std::make_unique<PulseCapture>();
  capture->c_ = conn;
  capture->channels_ = format.channels;
  capture->rate_hz_ = static_cast<std::uint64_t>(std::max(format.rate_hz, 1));
  LoopLock lock(conn->loop);
  auto s = open_record(conn, device.id.c_str(), format, std::nullopt, capture->wakeup_);
  if (!s.ok()) return std::move(s).error();
  capture->streams_.push_back(std::move(s).value());
  return std::unique_ptr<CaptureStream>(std::move(capture));
}

Result<SessionList> PulseSoundDevices::sessions() {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  Query q{conn.get()};
  LoopLock lock(q.c->loop);
  if (!finish(*q.c, pa_context_get_sink_input_info_list(q.c->context, on_sink_input, &q)) || !q.success)
    return q.c->error();
  return q.sessions;
}

Result<float> PulseSoundDevices::session_volume(std::uint64_t session) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  Query q{conn.get()};
  LoopLock lock(q.c->loop);
  const auto index = static_cast<std::uint32_t>(session);
  if (!read_sink_input(q, index)) return Error("No such entity");
  return static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_max(&q.volume)));
}

Status PulseSoundDevices::set_session_volume(std::uint64_t session, float level) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  Query q{conn.get()};
  LoopLock lock(q.c->loop);
  const auto index = static_cast<std::uint32_t>(session);
  if (!read_sink_input(q, index)) return Error("No such entity");
  pa_cvolume volume;
  pa_cvolume_set(&volume, q.volume.channels, pa_sw_volume_from_linear(static_cast<double>(level)));
  if (!finish(*q.c, pa_context_set_sink_input_volume(q.c->context, index, &volume, on_success, &q)) || !q.success)
    return q.c->error();
  return {};
}

Status PulseSoundDevices::set_session_mute(std::uint64_t session, bool mute) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  Query q{conn.get()};
  LoopLock lock(q.c->loop);
  if (!finish(*q.c, pa_context_set_sink_input_mute(q.c->context, static_cast<std::uint32_t>(session), mute ? 1 : 0,
                                                   on_success, &q)) ||
      !q.success)
    return q.c->error();
  return {};
}

float PulseSoundDevices::stored_level(float level) const {
  return static_cast<float>(pa_sw_volume_to_linear(pa_sw_volume_from_linear(static_cast<double>(level))));
}

Result<std::unique_ptr<CaptureStream>> PulseSoundDevices::open_process_capture(std::vector<std::uint32_t> pids,
                                                                               StreamFormat format) {
  auto connected = connection();
  if (!connected.ok()) return std::move(connected).error();
  const std::shared_ptr<Connection> conn = std::move(connected).value();
  auto capture = std::make_unique<PulseCapture>();
  capture->c_ = conn;
  capture->channels_ = format.channels;
  capture->rate_hz_ = static_cast<std::uint64_t>(std::max(format.rate_hz, 1));
  capture->single_ = false;
  capture->route_ = std::make_unique<PlayerRoute>(conn, *capture, std::move(pids), format);
  Status opened;
  {
    LoopLock lock(conn->loop);
    opened = capture->route_->open();
  }
  if (!opened.ok()) return std::move(opened).error();
  return std::unique_ptr<CaptureStream>(std::move(capture));
}

}  // namespace lvx
