#pragma once
// The reply of the lyrics command: the current song's lyrics, or null while there are none.

#include "app/main/dispatch.h"
#include "lyrics/lyrics.h"

namespace lvx {

// Takes the share, so it is released as soon as the reply is written.
CommandReply lyrics_reply(SharedLyrics lyrics);

}  // namespace lvx
