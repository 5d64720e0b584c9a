#include "app/records/settings.h"

#include <algorithm>
#include <cmath>

namespace lvx {
namespace {

float clamp_level(float value, float fallback, float low, float high) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

}  // namespace

Settings Settings::defaults() {
  Settings settings;
  settings.guided = false;
  return settings;
}

Settings clamp_settings(const Settings& settings) {
  Settings out = settings;
  out.vocals = clamp_level(settings.vocals, 0.0f, 0.0f, 1.0f);
  out.volume = clamp_level(settings.volume, 0.5f, 0.0f, 1.0f);
  out.master = clamp_level(settings.master, 1.0f, 0.0f, 1.0f);
  out.micVolume = clamp_level(settings.micVolume, 0.4f, 0.0f, 1.0f);
  out.secondMicVolume = clamp_level(settings.secondMicVolume, 0.4f, 0.0f, 1.0f);
  out.echo = clamp_level(settings.echo, 0.35f, 0.0f, 1.0f);
  out.boardVolume = clamp_level(settings.boardVolume, 0.6f, 0.0f, 1.0f);
  out.uiScale = clamp_level(settings.uiScale, 1.0f, 0.5f, 1.5f);
  out.lyricsOffsetMs = std::clamp(settings.lyricsOffsetMs, -5000, 5000);
  out.pauseSeconds = std::min<std::uint32_t>(settings.pauseSeconds, 120);
  return out;
}

}  // namespace lvx
