/*
 * Counts the open scopes per thread, so with nested scopes the mark lasts until the outermost one
 * ends.
 */
#include "audio/engine/audio_period.h"

namespace lvx::audio {
namespace {
thread_local int period_depth = 0;
}  // namespace

bool in_audio_period() { return period_depth > 0; }
AudioPeriodScope::AudioPeriodScope() { ++period_depth; }
AudioPeriodScope::~AudioPeriodScope() { --period_depth; }

}  // namespace lvx::audio
