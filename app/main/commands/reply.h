#pragma once
// Replies and failures of the commands as the pages receive them: JSON text for a reply,
// and for a failure a JSON string (a message text) or a problem object.

#include <string>
#include <string_view>

#include "app/main/dispatch.h"
#include "app/records/problems.h"
#include "common/result.h"
#include "spotify/api/spotify_api.h"

namespace lvx {

CommandReply reply_null();
CommandReply reply_bool(bool value);
// A reply already written as JSON text by its record's writer.
CommandReply reply_json(std::string json);
// A reply that is one JSON string.
CommandReply reply_string(std::string_view text);

CommandReply fail_message(std::string_view text);
// The whole chain, context first.
CommandReply fail_error(const Error& error);
CommandReply fail_problem(const Problem& problem);
// The Spotify failure an error carries, as its problem.
CommandReply fail_spotify(const Error& error);
CommandReply fail_door(const DoorProblem& problem);

}  // namespace lvx
