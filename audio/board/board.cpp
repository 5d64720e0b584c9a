/*
 * Decodes the embedded jingles and plays them on an output stream that is opened on demand. play
 * fetches the decoded sound and queues a command. The loop on the board's thread waits for a play,
 * opens the output and runs the stream, whose filler mix takes further commands from the same
 * queue and sums the voices. Silence, a change of output or closing sets done, which ends the
 * stream and brings the loop back to its wait. The queue, the output name and closing_ share one
 * mutex; the level is an atomic, so it changes without a command.
 */
#include "audio/board/board.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/board/embedded_jingles.h"
#include "audio/devices/devices.h"
#include "audio/io/output.h"
#include "audio/io/priority.h"
#include "common/log.h"

namespace lvx::audio {
namespace {

// A read position in bytes that it does not own; they must stay valid until decoding ends.
struct Memory {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

// Works like fread: copies what is left at most and returns the number of whole items, so 0 tells
// the decoder that the data has ended.
std::size_t read_memory(void* out, std::size_t size, std::size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  const std::size_t n = std::min(size * count, m->bytes.size() - m->offset);
  std::memcpy(out, m->bytes.data() + m->offset, n);
  m->offset += n;
  return size == 0 ? 0 : n / size;
}

std::string vorbis_error(long code) {
  switch (code) {
    case OV_EREAD: return "the stream could not be read";
    case OV_ENOTVORBIS: return "not Vorbis data";
    case OV_EVERSION: return "unknown Vorbis version";
    case OV_EBADHEADER: return "bad Vorbis header";
    case OV_EFAULT: return "internal decoder fault";
    case OV_HOLE: return "a gap in the data";
    case OV_EBADLINK: return "a broken stream link";
    default: return "decoder error " + std::to_string(code);
  }
}

}  // namespace

Result<std::shared_ptr<const JingleSound>> decode_jingle(std::span<const std::uint8_t> bytes) {
  Memory memory{bytes};
  OggVorbis_File file;
  // Without a seek callback the decoder reads the data once from front to back; without a close
  // callback it leaves the memory to its owner.
  ov_callbacks callbacks{read_memory, nullptr, nullptr, nullptr};
  if (const int rc = ov_open_callbacks(&memory, &file, nullptr, 0, callbacks); rc != 0)
    return error_with_cause("not a sound file", Error(vorbis_error(rc)));
  // Declared only after the open succeeded, so each return from here on clears the decoder.
  struct Closer {
    OggVorbis_File* f;
    ~Closer() { ov_clear(f); }
  } closer{&file};
  const vorbis_info* info = ov_info(&file, -1);
  // The loop below relies on this: two channels of 16 bits make 4 bytes a frame, and nothing here
  // resamples.
  if (info == nullptr || info->channels != 2 || info->rate != 44'100) return Error("the sound has the wrong format");
  auto sound = std::make_shared<JingleSound>();
  char buffer[8192];
  int section = 0;
  while (true) {
    // Asks for little-endian, 2-byte, signed samples; the result is a byte count, 0 at the end and
    // negative on an error.
    const long n = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
    if (n == 0) break;
    if (n < 0) return Error(vorbis_error(n));
    for (long i = 0; i + 3 < n; i += 4) {
      std::int16_t l, r;
      std::memcpy(&l, buffer + i, 2);
      std::memcpy(&r, buffer + i + 2, 2);
      // Maps 16-bit samples to -1 up to just under 1: -32768 gives -1.0 and 16384 gives 0.5.
      sound->push_back({static_cast<float>(l) / 32'768.0f, static_cast<float>(r) / 32'768.0f});
    }
  }
  return std::shared_ptr<const JingleSound>(std::move(sound));
}

Result<std::shared_ptr<const JingleSound>> JingleCache::get(Jingle jingle) {
  auto& slot = slots_[static_cast<int>(jingle)];
  if (auto sound = slot.load()) return sound;
  decodes_.fetch_add(1);
  auto decoded = decode_jingle(embedded_jingle(jingle));
  // A failure leaves the slot empty, so the next call for this jingle decodes again.
  if (!decoded.ok()) return decoded;
  // When another thread filled the slot meanwhile, its sound stays.
  std::shared_ptr<const JingleSound> empty;
  slot.compare_exchange_strong(empty, decoded.value());
  // Read from the slot again, so threads that decoded at the same time all return the one stored
  // sound.
  return slot.load();
}

SoundBoard::SoundBoard(SoundDevices& devices, JingleCache& cache, std::optional<std::string> output, float level,
                       std::function<Status()> start_com)
    : devices_(devices), cache_(cache), start_com_(std::move(start_com)), level_(level), output_(std::move(output)) {
  try {
    // Started in the constructor body, when the members that loop uses are already built.
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    // Without its thread the board stays silent and every play says so.
    alive_.store(false);
    log_line(std::string("the soundboard is off: ") + e.what());
  }
}

SoundBoard::~SoundBoard() {
  {
    // Set under the mutex, so the loop cannot check closing_, miss the change and then sleep
    // through the wake-up.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  closing_flag_.store(true);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SoundBoard::send(BoardCommand command) {
  if (!alive_.load()) return false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(command));
  }
  wake_.notify_one();
  return true;
}

void SoundBoard::set_output(std::optional<std::string> device) { send(BoardSetOutput{std::move(device)}); }
void SoundBoard::set_level(float level) { level_.store(level); }
void SoundBoard::hush() { send(BoardStop{}); }

Status SoundBoard::play(Jingle jingle) {
  auto sound = cache_.get(jingle);
  if (!sound.ok()) return std::move(sound).error();
  if (!send(BoardPlay{sound.value(), jingle}))
    return error_with_cause("the soundboard has stopped", Error("the channel is closed"));
  return {};
}

std::optional<std::string> SoundBoard::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void apply_board_command(BoardMixer& m, BoardCommand command) {
  if (auto* p = std::get_if<BoardPlay>(&command)) {
    for (auto& v : m.voices)
      if (v.jingle == p->jingle && !v.fading) {
        v.fading = true;
        v.fade_left = kBoardFadeFrames;
      }
    // Added after the loop above, so the new voice is not faded with the older one.
    m.voices.push_back(BoardVoice{false, 0, std::move(p->sound), 0, p->jingle});
  } else if (std::holds_alternative<BoardStop>(command)) {
    for (auto& v : m.voices)
      if (!v.fading) {
        v.fading = true;
        v.fade_left = kBoardFadeFrames;
      }
  } else if (auto* o = std::get_if<BoardSetOutput>(&command)) {
    // Even a name of none makes pending_output hold a value, which lets the loop tell a change to
    // the default from no change.
    m.pending_output = std::move(o->name);
    m.done.store(true);
  }
}

void mix_board_voices(BoardMixer& m, float level, float* frames, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    float left = 0, right = 0;
    for (auto& v : m.voices) {
      if (v.position < v.sound->size()) {
        // The gain falls in a straight line: 2205/2205 on the first fading frame, 1/2205 on the
        // last.
        const float gain = v.fading ? static_cast<float>(v.fade_left) / static_cast<float>(kBoardFadeFrames) : 1.0f;
        left += (*v.sound)[v.position].left * gain;
        right += (*v.sound)[v.position].right * gain;
      }
      // Moves on whatever the level is, so a muted jingle still ends on time.
      ++v.position;
      if (v.fade_left > 0) --v.fade_left;
    }
    std::erase_if(m.voices,
                  [](const BoardVoice& v) { return v.position >= v.sound->size() || (v.fading && v.fade_left == 0); });
    left *= level;
    right *= level;
    // Clamped after summing: three voices at 0.5 add up to 1.5 and come out as 1.0. A value that
    // is not finite becomes silence.
    frames[2 * i] = std::isfinite(left) ? std::clamp(left, -1.0f, 1.0f) : 0.0f;
    frames[2 * i + 1] = std::isfinite(right) ? std::clamp(right, -1.0f, 1.0f) : 0.0f;
  }
  if (m.voices.empty()) {
    // Counts whole periods, including the one in which the last voice ended.
    m.idle += count;
    if (m.idle > kBoardIdleFrames) m.done.store(true);
  } else {
    m.idle = 0;
  }
}

void SoundBoard::mix(BoardMixer& m, float* frames, std::size_t count) {
  // Commands without blocking: a sender holding the queue only delays them a period.
  if (std::unique_lock lock(mutex_, std::try_to_lock); lock.owns_lock()) {
    while (!queue_.empty()) {
      // Commands are applied before mixing, so a new jingle is heard in this same period.
      apply_board_command(m, std::move(queue_.front()));
      queue_.pop_front();
    }
    if (closing_) m.done.store(true);
  }
  mix_board_voices(m, level_.load(), frames, count);
}

void SoundBoard::loop() {
  if (start_com_) {
    if (Status s = start_com_(); !s.ok()) {
      // Cleared before logging, so whoever sees the log line finds that play already fails.
      alive_.store(false);
      log_failure("the soundboard is off", s.error());
      return;
    }
  }
  while (true) {
    BoardCommand command;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // Closing goes before commands that are still queued; they are not played.
      if (closing_) break;
      command = std::move(queue_.front());
      queue_.pop_front();
      // With no stream open, the name is only stored for the next play.
      if (auto* o = std::get_if<BoardSetOutput>(&command)) {
        output_ = std::move(o->name);
        continue;
      }
      // A stop has nothing to fade when no stream is open.
      if (!std::holds_alternative<BoardPlay>(command)) continue;
    }
    auto& play = std::get<BoardPlay>(command);
    BoardMixer mixer;
    // Room for 16 voices up front, so adding one during a period seldom has to allocate.
    mixer.voices.reserve(16);
    mixer.voices.push_back(BoardVoice{false, 0, std::move(play.sound), 0, play.jingle});
    // output() takes the mutex itself, so this must stay outside the block that holds it.
    auto device = open_output_device(devices_, output());
    Status result = device.ok() ? Status{} : Status(std::move(device).error());
    if (result.ok()) {
      raise_audio_priority();
      streaming_.store(true);
      result = run_output_stream(devices_, device.value(), mixer.done,
                                 [&](float* frames, std::size_t count) { mix(mixer, frames, count); });
      streaming_.store(false);
    }
    mixer.voices.clear();
    if (result.ok()) {
      // A change to the default output (none) counts as much as a named one.
      if (mixer.pending_output) {
        std::lock_guard lock(mutex_);
        output_ = std::move(*mixer.pending_output);
      }
    } else {
      log_failure("the sound could not be played", result.error());
    }
  }
  alive_.store(false);
}

}  // namespace lvx::audio
