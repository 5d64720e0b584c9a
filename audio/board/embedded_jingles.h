#pragma once
// The nine jingles' Ogg Vorbis bytes, built into the program. Read-only; any thread.

#include <cstdint>
#include <span>

#include "audio/api/sound_types.h"

namespace lvx::audio {

std::span<const std::uint8_t> embedded_jingle(Jingle jingle);

}  // namespace lvx::audio
