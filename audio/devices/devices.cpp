/*
 * Turns device lists into names for display, and stored names back into devices. The name lists
 * share names_of, and the microphone list is then sorted by mic_rank. The lookups walk a fresh
 * list in its own order and return the first match, so that order decides between devices with
 * equal names.
 */
#include "audio/devices/devices.h"

#include <algorithm>

#include "audio/engine/problem.h"

namespace lvx::audio {
namespace {

// One unreadable name fails the whole list, while the lookups below skip such a device and go on.
Result<std::vector<std::string>> names_of(SoundDevices& devices, SoundDirection direction) {
  auto list = devices.devices(direction);
  if (!list.ok()) return std::move(list).error();
  std::vector<std::string> names;
  for (const auto& d : list.value()) {
    if (!d.name) return Error("a device name cannot be read");
    names.push_back(*d.name);
  }
  return names;
}

}  // namespace

int mic_rank(std::string_view name) {
  // These words are tested before "Camera", so "Virtual Camera" ranks 2 and not 1. The match is
  // case-sensitive: "my cable" ranks 0.
  for (std::string_view word : {"Sonar", "Voicemod", "Virtual", "CABLE"})
    if (name.find(word) != std::string_view::npos) return 2;
  if (name.find("Camera") != std::string_view::npos) return 1;
  return 0;
}

Result<std::vector<std::string>> output_device_names(SoundDevices& devices) {
  return names_of(devices, SoundDirection::Render);
}

Result<std::vector<std::string>> capture_device_names(SoundDevices& devices) {
  auto names = names_of(devices, SoundDirection::Capture);
  // The stable sort keeps the listed order within a rank: ranks 0, 2, 1, 0 come out as first,
  // fourth, third, second.
  if (names.ok() && names.value().size() >= 2)
    std::stable_sort(names.value().begin(), names.value().end(),
                     [](const std::string& a, const std::string& b) { return mic_rank(a) < mic_rank(b); });
  return names;
}

Result<SoundDevice> open_output_device(SoundDevices& devices, const std::optional<std::string>& name) {
  if (!name) return devices.default_output();
  auto list = devices.devices(SoundDirection::Render);
  if (!list.ok()) return std::move(list).error();
  for (const auto& d : list.value())
    if (d.name && d.name->find(*name) != std::string::npos) return d;
  return Error("no output device called " + *name);
}

Result<SoundDevice> find_mic(SoundDevices& devices, std::string_view name) {
  auto list = devices.devices(SoundDirection::Capture);
  if (!list.ok()) return std::move(list).error();
  for (const auto& d : list.value())
    if (d.name && *d.name == name) return d;
  return problem_error(ProblemKind::mic_gone());
}

Result<SoundDevice> headset_output_for_mic(SoundDevices& devices, const SoundDevice& mic) {
  if (!mic.interface_name) return Error("the microphone's interface name cannot be read");
  auto list = devices.devices(SoundDirection::Render);
  if (!list.ok()) return std::move(list).error();
  // Equal interface names tie an output to the microphone; without a match the default output is
  // used.
  for (const auto& d : list.value())
    if (d.interface_name && *d.interface_name == *mic.interface_name) return d;
  return devices.default_output();
}

}  // namespace lvx::audio
