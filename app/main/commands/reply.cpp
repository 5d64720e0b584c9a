/*
 * Pairs an ok flag with JSON text: plain texts are written as JSON strings and problems as
 * objects, while reply_json passes its text on unchecked.
 */
#include "app/main/commands/reply.h"

#include "app/records/replies.h"

namespace lvx {

CommandReply reply_null() { return {true, "null"}; }
CommandReply reply_bool(bool value) { return {true, value ? "true" : "false"}; }
CommandReply reply_json(std::string json) { return {true, std::move(json)}; }
CommandReply reply_string(std::string_view text) { return {true, json::compact_text(std::string(text))}; }

CommandReply fail_message(std::string_view text) { return {false, json::compact_text(std::string(text))}; }
CommandReply fail_error(const Error& error) { return fail_message(error.text()); }
CommandReply fail_problem(const Problem& problem) { return {false, json::compact_text(problem_value(problem))}; }
// The Spotify error is taken out of the general one first, then mapped, so the page receives the
// same object as from fail_problem.
CommandReply fail_spotify(const Error& error) { return fail_problem(problem_from_spotify(spotify_error_of(error))); }
CommandReply fail_door(const DoorProblem& problem) { return {false, json::compact_text(door_problem_value(problem))}; }

}  // namespace lvx
