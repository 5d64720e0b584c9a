#pragma once
// What a command may do to the running application beyond the Host: the windows and the
// update jobs. The window shell implements it; command tests use a recording stand-in.
//
// Threads: called from command tasks; an implementation hands window work to the GUI
// thread and waits for its answer.

#include "common/result.h"

namespace lvx {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Shows the stage window (creating it when it does not exist) on the other screen.
  virtual Status open_stage() = 0;
  // Full screen of the stage window on or off.
  virtual Status toggle_full_screen() = 0;
  // Fits the control window to its screen again, after a settings change; the shell's
  // error when a window operation failed.
  virtual Status fit_main_window() = 0;
  // Start the update jobs on threads of their own and return at once.
  virtual void start_update_look() = 0;
  virtual void start_update_install() = 0;
};

}  // namespace lvx
