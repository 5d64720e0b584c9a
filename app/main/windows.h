#pragma once
// The control window fitted to the interface scale, and the stage window for the room's
// screen. Every window operation can fail with the shell's error, which ends the step and
// is handed back; what was done before it stays done.
//
// Threads: any; the shell carries the window work out on its GUI thread.

#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/window_shell.h"

namespace lvx {

inline constexpr double kMainBaseWidth = 1160;
inline constexpr double kMainBaseHeight = 1066;
// Below this the fit does not shrink the zoom on its own.
inline constexpr double kLowestFitZoom = 0.65;

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kStageLabel = "stage";
inline constexpr std::string_view kStagePage = "stage.html";
inline constexpr std::string_view kStageTitle = "Lorvane Vudev: Stage";
inline constexpr std::uint32_t kStageWidth = 960;
inline constexpr std::uint32_t kStageHeight = 540;

// Sizes the window to the scale within the monitor's work area, zooms its page to match and
// centres it there. Without a monitor nothing changes.
Status fit_main_window(ShellWindow& window, const std::optional<Monitor>& monitor, float scale);

// At start: fits `main` on the primary monitor, then shows it and gives it the focus.
Status apply_ui_scale(WindowShell& shell, float scale);

// After the scale changed: `main` restored from maximized and fitted on its monitor.
Status refit_main_window(WindowShell& shell, float scale);

// Focuses the stage window, or creates it on a monitor other than the control window's.
Status open_stage_window(WindowShell& shell);

// Full screen of the stage window on or off; opens the window first when there is none.
Status toggle_stage_full_screen(WindowShell& shell);

}  // namespace lvx
