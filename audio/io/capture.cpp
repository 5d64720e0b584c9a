/*
 * Reads packets from a process capture stream and puts them frame by frame into the capture ring.
 * capture_spotify waits for the engine to be ready, opens the stream and passes each packet to
 * capture_packet, which silences frames that are too loud and hands every frame to enter.
 * CaptureState carries the hold from packet to packet, so a hold may span several of them.
 */
#include "audio/io/capture.h"

#include <cmath>
#include <set>

#include "audio/io/priority.h"
#include "audio/io/processes.h"
#include "audio/io/sessions.h"

namespace lvx::audio {
namespace {

void enter(CaptureRing& ring, EngineShared& shared, float left, float right, bool digital_zero) {
  // The position is the count of frames accepted so far, so the counter may move only after the
  // push succeeds.
  const CaptureFrame frame{left, right, shared.captured_frames.load(), shared.generation.load()};
  if (!ring.push(frame)) return;  // a full ring drops the frame; it takes no position
  shared.captured_frames.fetch_add(1);
  const std::uint64_t run = shared.zero_run_frames.load();
  shared.zero_run_frames.store(digital_zero ? run + 1 : 0);
}

}  // namespace

void capture_packet(CaptureState& state, const float* samples, std::size_t frames, int channels, bool silent,
                    CaptureRing& ring, EngineShared& shared) {
  for (std::size_t f = 0; f < frames; ++f) {
    if (silent) {
      if (state.hold > 0) --state.hold;
      enter(ring, shared, 0.0f, 0.0f, true);
      continue;
    }
    const float left = samples[f * static_cast<std::size_t>(channels)];
    const float right = channels > 1 ? samples[f * static_cast<std::size_t>(channels) + 1] : left;
    float l = 0.0f, r = 0.0f;
    // The negated test makes NaN loud.
    if (std::fabs(left) <= kUnparkedThreshold && std::fabs(right) <= kUnparkedThreshold) {
      // The hold is tested before it is counted down, so the frame that takes it from 1 to 0 is
      // still silent: 8,820 quiet frames are muted and the next one passes.
      if (state.hold == 0) {
        l = left;
        r = right;
      }
      if (state.hold > 0) --state.hold;
    } else {
      // Only the first loud frame outside a hold counts as an onset; later ones just renew the
      // hold. The generation rises before enter runs, so this frame already carries the new one.
      if (state.hold == 0) {
        shared.parked.store(false);
        shared.generation.fetch_add(1);
        shared.unparked_onsets.fetch_add(1);
      }
      state.hold = kUnparkedHoldFrames;
    }
    // Judged on the incoming samples, not on l and r, so muted sound does not lengthen the zero
    // run.
    enter(ring, shared, l, r, left == 0.0f && right == 0.0f);
  }
}

std::vector<std::uint32_t> process_tree(std::uint32_t main_pid, const std::vector<ProcessEntry>& processes) {
  std::set<std::uint32_t> tree{main_pid};
  // Repeats until a pass adds nothing, because a child may be listed before its parent. A pid
  // already in the set does not count as growth, so a parent cycle still ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : processes)
      if (tree.count(p.parent_pid) && tree.insert(p.pid).second) grew = true;
  }
  return {tree.begin(), tree.end()};
}

Status capture_spotify(SoundDevices& devices, std::vector<std::uint32_t> pids, CaptureRing& ring,
                       EngineShared& shared, Clock& clock) {
  if (!wait_until_ready(shared, clock)) return {};
  raise_audio_priority();
  auto opened = devices.open_process_capture(std::move(pids), StreamFormat{kEngineRateHz, kCaptureChannels});
  if (!opened.ok()) return std::move(opened).error();
  auto& stream = *opened.value();
  std::vector<float> buffer(kCaptureReadFrames * kCaptureChannels);
  if (Status s = stream.start(); !s.ok()) return s;
  CaptureState state;
  while (!shared.stop.load()) {
    // The timeout lets the loop look at stop even when no sound arrives.
    if (!stream.wait(std::chrono::milliseconds(200))) continue;
    while (true) {
      auto size = stream.next_packet_frames();
      if (!size.ok()) return std::move(size).error();
      if (size.value() == 0) break;
      auto packet = stream.read_packet(buffer);
      if (!packet.ok()) return std::move(packet).error();
      if (packet.value().frames == 0) break;  // nothing after all: wait again
      capture_packet(state, buffer.data(), packet.value().frames, kCaptureChannels, packet.value().silent, ring,
                     shared);
    }
  }
  return stream.stop();
}

}  // namespace lvx::audio
