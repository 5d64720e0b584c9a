#pragma once
// Sound devices by their descriptions, as the settings name them: the lists for the
// devices command (microphones likeliest first), and the lookups that turn a stored name
// back into a device for the music, the monitor, the soundboard and a microphone.
//
// Threads: stateless; every call lists the devices afresh on the calling thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

// 2 for processing and virtual devices, 1 for cameras, 0 for ordinary microphones.
int mic_rank(std::string_view name);

Result<std::vector<std::string>> output_device_names(SoundDevices& devices);
Result<std::vector<std::string>> capture_device_names(SoundDevices& devices);

// The first output whose name contains `name`; without a name the default output.
// "no output device called NAME" when none matches.
Result<SoundDevice> open_output_device(SoundDevices& devices, const std::optional<std::string>& name);
// The first microphone named exactly `name`; the error carries MicGone.
Result<SoundDevice> find_mic(SoundDevices& devices, std::string_view name);
// The output on the same card or headset as the microphone, else the default output.
Result<SoundDevice> headset_output_for_mic(SoundDevices& devices, const SoundDevice& mic);

}  // namespace lvx::audio
