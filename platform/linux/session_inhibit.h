#pragma once
// Keeping awake through the desktop session's inhibit interfaces on the session bus: the
// freedesktop screen saver first (GNOME, KDE, XFCE and others answer it), then GNOME's
// session manager. A bus or service that is missing is an error with its cause.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keep_awake.h"

namespace lvx {

// The bus names asked, in order; tests give names of their own fakes.
struct InhibitServices {
  std::string screen_saver = "org.freedesktop.ScreenSaver";
  std::string gnome_session = "org.gnome.SessionManager";
};

class SessionInhibit final : public KeepAwake {
 public:
  explicit SessionInhibit(InhibitServices services = {});
  ~SessionInhibit() override;
  SessionInhibit(const SessionInhibit&) = delete;
  SessionInhibit& operator=(const SessionInhibit&) = delete;

  Status start(std::string_view reason) override;
  Status stop() override;

 private:
  struct Held {
    bool screen_saver = true;  // which interface holds the cookie
    std::uint32_t cookie = 0;
  };
  const InhibitServices services_;
  std::mutex mutex_;
  std::optional<Held> held_;  // guarded by mutex_
};

}  // namespace lvx
