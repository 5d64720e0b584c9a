/*
 * Writes shared lyrics as a JSON reply; an empty share becomes a null reply.
 */
#include "app/main/commands/lyrics_reply.h"

#include "app/main/commands/reply.h"
#include "app/records/lyrics_json.h"

namespace lvx {

CommandReply lyrics_reply(SharedLyrics lyrics) {
  if (!lyrics) return reply_null();
  CommandReply reply = reply_json(write_lyrics(*lyrics));
  lyrics.reset();
  return reply;
}

}  // namespace lvx
