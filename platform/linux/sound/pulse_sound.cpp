#include "platform/linux/sound/pulse_sound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace lvx {

struct PulseSoundDevices::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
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

// The card or headset carrying a device: its card's name, else its bus path.
std::optional<std::string> interface_of(const pa_proplist* p, std::uint32_t card) {
  if (auto name = prop(p, "alsa.card_name")) return name;
  if (auto path = prop(p, PA_PROP_DEVICE_BUS_PATH)) return path;
  if (card != PA_INVALID_INDEX) return "card " + std::to_string(card);
  return std::nullopt;
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (list_ended(q, eol)) return;
  if (q->found && i->index != q->sink) return;
  if (q->found) q->monitor_source = i->monitor_source;
  q->devices.push_back({i->name, i->description ? std::optional<std::string>(i->description) : std::nullopt,
                        interface_of(i->proplist, i->card)});
}

void on_source(pa_context*, const pa_source_info* i, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (list_ended(q, eol)) return;
  if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are never microphones
  q->devices.push_back({i->name, i->description ? std::optional<std::string>(i->description) : std::nullopt,
                        interface_of(i->proplist, i->card)});
}

void on_sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (list_ended(q, eol)) return;
  std::uint32_t pid = 0;
  if (auto text = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID)) pid = static_cast<std::uint32_t>(std::strtoul(text->c_str(), nullptr, 10));
  q->sessions.sessions.push_back({i->index, pid});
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

  ~StreamBase() { close(); }
  void close() {
    if (!stream) return;
    LoopLock lock(c->loop);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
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
  Status stop() override {
    s_.close();
    return {};
  }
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
    // A sink that was idle (a null sink among them) may take a second or two to ask for
    // more after the first fill; only later silences mean a hung device.
    // The first wake-up is the request for the initial fill.
    const auto grace = wakeups_ >= 2 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(3000);
    if (!s_.wakeup.wait(timeout + grace)) return false;
    ++wakeups_;
    LoopLock lock(s_.c->loop);
    return !s_.failed();
  }

  StreamBase s_;
  int wakeups_ = 0;
  std::size_t buffer_frames_ = 0;
  std::size_t period_frames_ = 0;
};

// One or more record streams; with several (a program's sink inputs), their sound is
// summed, each contributing what it has.
class PulseCapture final : public CaptureStream {
 public:
  Status start() override { return {}; }
  Status stop() override {
    for (auto& s : streams_) s->close();
    return {};
  }
  bool wait(std::chrono::milliseconds timeout) override {
    // As for playback, an idle sink's monitor may take a while to deliver its first data.
    const auto grace = wakeups_ >= 1 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(3000);
    if (!wakeup_->wait(timeout + grace)) return false;
    ++wakeups_;
    return true;
  }
  int wakeups_ = 0;
  Result<std::size_t> next_packet_frames() override {
    LoopLock lock(c_->loop);
    std::size_t most = 0;
    bool any = false;
    for (auto& s : streams_) {
      if (!s->stream || s->failed()) continue;  // a program's stream that ended
      any = true;
      most = std::max(most, pa_stream_readable_size(s->stream) / s->frame_bytes);
    }
    if (!any && !streams_.empty() && single_) return streams_.front()->error();
    return most;
  }
  Result<CapturePacket> read_packet(std::span<float> out) override {
    LoopLock lock(c_->loop);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    std::size_t frames = 0;
    bool all_silent = true;
    std::fill(out.begin(), out.end(), 0.0f);
    for (auto& s : streams_) {
      if (!s->stream || s->failed()) continue;
      std::size_t offset = 0;
      while (pa_stream_readable_size(s->stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s->stream, &data, &bytes) < 0) return s->error();
        if (bytes == 0) break;
        const std::size_t n = bytes / s->frame_bytes;
        if ((offset + n) * channels > out.size()) return Error("the packet is larger than the buffer");
        if (data != nullptr) {
          all_silent = false;
          const auto* in = static_cast<const float*>(data);
          for (std::size_t i = 0; i < n * channels; ++i) out[offset * channels + i] += in[i];
        }
        offset += n;
        pa_stream_drop(s->stream);
      }
      frames = std::max(frames, offset);
    }
    return CapturePacket{frames, all_silent && frames > 0 ? true : false};
  }

  std::shared_ptr<Connection> c_;
  std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
  std::vector<std::unique_ptr<StreamBase>> streams_;
  int channels_ = 2;
  bool single_ = true;
};

pa_sample_spec spec_of(StreamFormat f) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<std::uint32_t>(f.rate_hz);
  spec.channels = static_cast<std::uint8_t>(f.channels);
  return spec;
}

}  // namespace

PulseSoundDevices::PulseSoundDevices() = default;
PulseSoundDevices::~PulseSoundDevices() = default;

Result<PulseSoundDevices::Connection*> PulseSoundDevices::connection() {
  if (connection_ && pa_context_get_state(connection_->context) == PA_CONTEXT_READY) return connection_.get();
  auto c = std::make_shared<Connection>();
  c->loop = pa_threaded_mainloop_new();
  if (!c->loop) return Error("could not reach the sound server");
  c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Lorvane Vudev");
  if (!c->context) return Error("could not reach the sound server");
  pa_context_set_state_callback(c->context, on_context, c->loop);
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
  }
  connection_ = std::move(c);
  return connection_.get();
}

Result<std::vector<SoundDevice>> PulseSoundDevices::devices(SoundDirection direction) {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  Query q{c.value()};
  LoopLock lock(q.c->loop);
  pa_operation* op = direction == SoundDirection::Render
                         ? pa_context_get_sink_info_list(q.c->context, on_sink, &q)
                         : pa_context_get_source_info_list(q.c->context, on_source, &q);
  if (!finish(*q.c, op) || !q.success) return q.c->error();
  return q.devices;
}

Result<SoundDevice> PulseSoundDevices::default_output() {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  Query q{c.value()};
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
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  auto r = std::make_unique<PulseRender>();
  r->s_.c = connection_;
  r->s_.frame_bytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  r->period_frames_ = static_cast<std::size_t>(format.rate_hz) / 100;  // 10 ms
  // Four periods: without real-time priority a busy machine may hold a thread up a while.
  r->buffer_frames_ = 4 * r->period_frames_;
  const pa_sample_spec spec = spec_of(format);
  LoopLock lock(connection_->loop);
  r->s_.stream = pa_stream_new(connection_->context, "Lorvane Vudev", &spec, nullptr);
  if (!r->s_.stream) return connection_->error();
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
    return connection_->error();
  if (Status s = r->s_.await_ready(); !s.ok()) return std::move(s).error();
  // The server may grant a larger buffer than asked for.
  if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(r->s_.stream))
    r->buffer_frames_ = std::max<std::size_t>(r->buffer_frames_, got->tlength / r->s_.frame_bytes);
  return std::unique_ptr<RenderStream>(std::move(r));
}

namespace {

Result<std::unique_ptr<StreamBase>> open_record(const std::shared_ptr<Connection>& c, const std::string& source,
                                                StreamFormat format, std::optional<std::uint32_t> sink_input,
                                                const std::shared_ptr<Wakeup>& wakeup) {
  auto s = std::make_unique<StreamBase>();
  s->c = c;
  s->frame_bytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  const pa_sample_spec spec = spec_of(format);
  pa_channel_map map;
  pa_channel_map_init_extend(&map, static_cast<unsigned>(format.channels), PA_CHANNEL_MAP_DEFAULT);
  s->stream = pa_stream_new(c->context, "Lorvane Vudev capture", &spec, &map);
  if (!s->stream) return c->error();
  if (sink_input && pa_stream_set_monitor_stream(s->stream, *sink_input) < 0) return c->error();
  pa_stream_set_state_callback(s->stream, StreamBase::on_state, s.get());
  // Every stream of a capture wakes the same waiter.
  static_assert(std::is_standard_layout_v<Wakeup> || true);
  pa_stream_set_read_callback(
      s->stream, [](pa_stream*, std::size_t, void* data) { static_cast<Wakeup*>(data)->notify(); }, wakeup.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(s->frame_bytes * static_cast<std::size_t>(format.rate_hz) / 100);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(s->stream, source.c_str(), &attr, flags) < 0) return c->error();
  if (Status st = s->await_ready(); !st.ok()) return std::move(st).error();
  return s;
}

}  // namespace

Result<std::unique_ptr<CaptureStream>> PulseSoundDevices::open_capture(const SoundDevice& device, StreamFormat format) {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  auto capture = std::make_unique<PulseCapture>();
  capture->c_ = connection_;
  capture->channels_ = format.channels;
  LoopLock lock(connection_->loop);
  auto s = open_record(connection_, device.id, format, std::nullopt, capture->wakeup_);
  if (!s.ok()) return std::move(s).error();
  capture->streams_.push_back(std::move(s).value());
  return std::unique_ptr<CaptureStream>(std::move(capture));
}

Result<SessionList> PulseSoundDevices::sessions() {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  Query q{c.value()};
  LoopLock lock(q.c->loop);
  if (!finish(*q.c, pa_context_get_sink_input_info_list(q.c->context, on_sink_input, &q)) || !q.success)
    return q.c->error();
  return q.sessions;
}

Result<float> PulseSoundDevices::session_volume(std::uint64_t session) {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  Query q{c.value()};
  LoopLock lock(q.c->loop);
  const auto index = static_cast<std::uint32_t>(session);
  if (!finish(*q.c, pa_context_get_sink_input_info(q.c->context, index, on_sink_input, &q)) || !q.found)
    return Error("No such entity");
  return static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_max(&q.volume)));
}

Status PulseSoundDevices::set_session_volume(std::uint64_t session, float level) {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  Query q{c.value()};
  LoopLock lock(q.c->loop);
  const auto index = static_cast<std::uint32_t>(session);
  if (!finish(*q.c, pa_context_get_sink_input_info(q.c->context, index, on_sink_input, &q)) || !q.found)
    return Error("No such entity");
  pa_cvolume volume;
  pa_cvolume_set(&volume, q.volume.channels, pa_sw_volume_from_linear(static_cast<double>(level)));
  if (!finish(*q.c, pa_context_set_sink_input_volume(q.c->context, index, &volume, on_success, &q)) || !q.success)
    return q.c->error();
  return {};
}

Status PulseSoundDevices::set_session_mute(std::uint64_t session, bool mute) {
  auto c = connection();
  if (!c.ok()) return std::move(c).error();
  Query q{c.value()};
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
  auto all = sessions();
  if (!all.ok()) return std::move(all).error();
  auto capture = std::make_unique<PulseCapture>();
  capture->c_ = connection_;
  capture->channels_ = format.channels;
  capture->single_ = false;
  for (const auto& session : all.value().sessions) {
    if (std::find(pids.begin(), pids.end(), session.pid) == pids.end()) continue;
    Query q{connection_.get()};
    LoopLock lock(connection_->loop);
    const auto index = static_cast<std::uint32_t>(session.id);
    if (!finish(*q.c, pa_context_get_sink_input_info(q.c->context, index, on_sink_input, &q)) || !q.found)
      continue;  // gone meanwhile
    if (!finish(*q.c, pa_context_get_sink_info_by_index(q.c->context, q.sink, on_sink, &q)) ||
        q.monitor_source == PA_INVALID_INDEX)
      continue;
    auto s = open_record(connection_, std::to_string(q.monitor_source), format, index, capture->wakeup_);
    if (!s.ok()) return std::move(s).error();
    capture->streams_.push_back(std::move(s).value());
  }
  return std::unique_ptr<CaptureStream>(std::move(capture));
}

}  // namespace lvx
