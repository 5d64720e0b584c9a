/*
 * Fits the control window to a monitor's work area and opens, places and toggles the stage window.
 * fit_main_window does the arithmetic for both the start and a later scale change: it measures the
 * frame, limits the scaled base size, then sets zoom, size and corner in that order.
 * apply_ui_scale runs it on the hidden window and again once that is mapped. Nothing is stored
 * here; windows are looked up by label on each call.
 */
#include "app/main/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/log.h"

namespace lvx {
namespace {

// Stops at 0 instead of wrapping round: otherwise a work area smaller than the frame would count
// as billions of pixels.
std::uint32_t frame_part(std::uint32_t outer, std::uint32_t inner) { return outer > inner ? outer - inner : 0; }

// Drops the fraction, so rounding does not push a size past the work area. The range is checked
// first because converting a double outside it is undefined behaviour.
std::uint32_t to_u32_clamped(double value) {
  if (!(value > 0)) return 0;  // also NaN
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  if (value >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The corner that centres `length` plus its frame in the span; never before its start.
std::int32_t centred(std::int32_t start, std::uint32_t span, std::uint32_t length, std::uint32_t frame) {
  // Length plus frame can pass the 32-bit range, hence 64 bits. A span of 1920, a length of 580
  // and a frame of 16 leave 1324, so the corner lies 662 past the start.
  const std::int64_t spare =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(span) - (static_cast<std::int64_t>(length) + frame));
  const std::int64_t corner = static_cast<std::int64_t>(start) + spare / 2;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(corner, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Status fit_main_window(ShellWindow& window, const std::optional<Monitor>& monitor, float scale) {
  if (!monitor) return {};
  LVX_TRY_ASSIGN(PhysicalSize outer, window.outer_size());
  LVX_TRY_ASSIGN(PhysicalSize inner, window.inner_size());
  const PhysicalSize frame{frame_part(outer.width, inner.width), frame_part(outer.height, inner.height)};

  const PhysicalSize& work = monitor->work_size;
  const double factor = monitor->scale_factor;
  // Work area and frame are physical pixels, the base size is logical: 3840 pixels at factor 2
  // give 1920.
  const double available_width = static_cast<double>(frame_part(work.width, frame.width)) / factor;
  const double available_height = static_cast<double>(frame_part(work.height, frame.height)) / factor;

  const double s = static_cast<double>(scale);
  // fmin and fmax pass over a NaN operand, which is what the fit wants for each side.
  const double width = std::fmin(s * kMainBaseWidth, available_width);
  const double height = std::fmin(s * kMainBaseHeight, available_height);
  const double ratio = std::fmin(width / kMainBaseWidth, height / kMainBaseHeight);
  // On an 800 x 600 work area at scale 1 the ratio is 600 / 1066, about 0.56, and the zoom stops
  // at 0.65. At scale 0.5 the floor itself is 0.5, so a smaller scale is not zoomed up to 0.65.
  const double zoom = std::fmax(ratio, std::fmin(s, kLowestFitZoom));
  LVX_TRY(window.set_zoom(zoom));

  const PhysicalSize physical{to_u32_clamped(width * factor), to_u32_clamped(height * factor)};
  LVX_TRY(window.set_inner_size(physical));

  const PhysicalPosition corner{centred(monitor->work_position.x, work.width, physical.width, frame.width),
                                centred(monitor->work_position.y, work.height, physical.height, frame.height)};
  return window.set_outer_position(corner);
}

Status apply_ui_scale(WindowShell& shell, float scale) {
  std::shared_ptr<ShellWindow> main = shell.window(kMainLabel);
  if (!main) return {};
  LVX_TRY_ASSIGN(std::optional<Monitor> primary, shell.primary_monitor());
  LVX_TRY(fit_main_window(*main, primary, scale));
  // A hidden window has no frame yet: the window manager adds it when the window first
  // goes on the screen, and the fit is done again then, so that the framed window fits
  // the work area and the page's zoom fits the window.
  LVX_TRY(main->when_mapped([&shell, scale] {
    // Looked up again because the window may be gone when this runs. The shell is captured by
    // reference and has to outlive the callback.
    std::shared_ptr<ShellWindow> shown = shell.window(kMainLabel);
    if (!shown) return;
    Result<std::optional<Monitor>> monitor = shell.primary_monitor();
    Status fitted = monitor.ok() ? fit_main_window(*shown, monitor.value(), scale) : Status(monitor.error());
    if (!fitted.ok()) log_failure("could not fit the control window to its frame", fitted.error());
  }));
  LVX_TRY(main->show());
  return main->focus();
}

Status refit_main_window(WindowShell& shell, float scale) {
  std::shared_ptr<ShellWindow> main = shell.window(kMainLabel);
  if (!main) return {};
  LVX_TRY_ASSIGN(bool maximized, main->is_maximized());
  if (maximized) LVX_TRY(main->unmaximize());
  LVX_TRY_ASSIGN(std::optional<Monitor> monitor, main->current_monitor());
  return fit_main_window(*main, monitor, scale);
}

Status open_stage_window(WindowShell& shell) {
  if (std::shared_ptr<ShellWindow> open = shell.window(kStageLabel)) return open->focus();

  WindowOptions options;
  options.label = std::string(kStageLabel);
  options.page = std::string(kStagePage);
  options.title = std::string(kStageTitle);
  options.width = kStageWidth;
  options.height = kStageHeight;
  LVX_TRY_ASSIGN(std::shared_ptr<ShellWindow> stage, shell.create_window(options));

  // Not knowing where the control window is only means the stage stays where it opened.
  std::optional<Monitor> main_monitor;
  if (std::shared_ptr<ShellWindow> main = shell.window(kMainLabel)) {
    Result<std::optional<Monitor>> current = main->current_monitor();
    if (current.ok()) main_monitor = current.value();
  }
  // From here on a failure is handed back with the new stage already open; the next call finds it
  // by label and only focuses it.
  LVX_TRY_ASSIGN(std::vector<Monitor> monitors, shell.monitors());
  if (main_monitor) {
    // Monitors are told apart by their desktop position alone, and the first one in the list that
    // differs is taken.
    auto other = std::find_if(monitors.begin(), monitors.end(),
                              [&](const Monitor& m) { return m.position != main_monitor->position; });
    if (other != monitors.end()) LVX_TRY(stage->set_outer_position(other->position));
  }
  return stage->focus();
}

Status toggle_stage_full_screen(WindowShell& shell) {
  if (!shell.window(kStageLabel)) LVX_TRY(open_stage_window(shell));
  std::shared_ptr<ShellWindow> stage = shell.window(kStageLabel);
  if (!stage) return {};
  LVX_TRY_ASSIGN(bool full, stage->is_full_screen());
  return stage->set_full_screen(!full);
}

}  // namespace lvx
