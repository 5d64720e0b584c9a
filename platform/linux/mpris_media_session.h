#pragma once
// Media sessions over MPRIS on the D-Bus session bus: every org.mpris.MediaPlayer2.* name
// is a session, its Identity stands for the application id. Each manager has a private
// bus connection, so a lost bus never takes the process down, and every call has a time-out.

#include "platform/media_session.h"

namespace lvx {

class MprisMediaSessions final : public MediaSessions {
 public:
  // `clock` stamps each reading of a player's position, since MPRIS never signals it.
  explicit MprisMediaSessions(Clock& clock, Millis call_timeout = Millis(1000));

  Status start_thread() override;
  Result<std::unique_ptr<MediaSessionManager>> manager() override;

 private:
  Clock& clock_;
  Millis call_timeout_;
};

}  // namespace lvx
