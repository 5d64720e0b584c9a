#pragma once
// Marks the code of an audio period (the render loop's and the microphone monitor's), where
// nothing may allocate. The mark costs a thread-local counter; test builds that replace the
// global allocator (allocation_trap.h) read it and stop the program at the first
// allocation inside a period.
//
// Threads: the mark belongs to the thread that set it.

namespace lvx::audio {

bool in_audio_period();

class AudioPeriodScope {
 public:
  AudioPeriodScope();
  ~AudioPeriodScope();
  AudioPeriodScope(const AudioPeriodScope&) = delete;
  AudioPeriodScope& operator=(const AudioPeriodScope&) = delete;
};

}  // namespace lvx::audio
