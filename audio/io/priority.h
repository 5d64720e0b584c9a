#pragma once
// Real-time scheduling for the threads that serve a sound stream, where the system grants
// it; otherwise one log line and normal priority. Called once, before a stream opens.

namespace lvx::audio {

void raise_audio_priority();

}  // namespace lvx::audio
