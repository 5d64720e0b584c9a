#pragma once
// Media sessions over MPRIS on the D-Bus session bus: every org.mpris.MediaPlayer2.* name
// is a session, its Identity stands for the application id. Each manager has a private
// bus connection, so a lost bus never takes the process down, and every call has a time-out.
// The player program's own name (org.mpris.MediaPlayer2.spotify, or an instance of it) is
// listed first, so a hung player elsewhere on the bus costs it no time.

#include <string>

#include "platform/media_session.h"

namespace lvx {

class MprisMediaSessions final : public MediaSessions {
 public:
  // `clock` stamps each reading of a player's position, since MPRIS never signals it.
  explicit MprisMediaSessions(Clock& clock, Millis call_timeout = Millis(1000), std::string own_player = "spotify");

  Status start_thread() override;
  Result<std::unique_ptr<MediaSessionManager>> manager() override;

 private:
  Clock& clock_;
  Millis call_timeout_;
  std::string own_player_;
};

}  // namespace lvx
