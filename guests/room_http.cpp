/*
 * Makes the room's HTTP calls: each builds a request with the room's address and key, sends it
 * through the agent's client and turns the status and body into a result.
 */
#include "guests/room_http.h"

#include <utility>

#include "common/json_writer.h"

namespace lvx {
namespace {

// Room ROOM and tail "photos/17" give the path /api/room/ROOM/photos/17 after the base. The parts
// are joined as they are, without escaping.
std::string address(const RoomAddress& room, std::string_view tail) {
  std::string out(room.base);
  out += "/api/room/";
  out += room.room;
  out += '/';
  out += tail;
  return out;
}

HttpRequest request(const RoomAgent& agent, HttpMethod method, const RoomAddress& room, std::string_view tail) {
  HttpRequest r;
  r.method = method;
  r.url = address(room, tail);
  r.timeout = agent.timeout;
  r.bearer(room.key);
  return r;
}

Error bad_status(std::uint16_t status) { return Error("the room answered " + status_text(status)); }

Result<HttpResponse> send(const RoomAgent& agent, const HttpRequest& r) {
  // A default RoomAgent holds no client; the call then fails with an error instead of following a
  // null pointer.
  if (!agent.client) return Error("the room calls have no HTTP client");
  return agent.client->send(r);
}

}  // namespace

RoomAgent room_agent(CurlHttpClientOptions options) {
  return RoomAgent{std::make_shared<CurlHttpClient>(std::move(options)), Millis(20'000)};
}

Result<std::optional<List>> room_photos(const RoomAgent& agent, const RoomAddress& room) {
  LVX_TRY_ASSIGN(HttpResponse answer, send(agent, request(agent, HttpMethod::Get, room, "photos")));
  // Checked ahead of the general status test, which would make 410 an error. An empty optional
  // means the room is gone, an empty List that it has no photos.
  if (answer.status == 410) return std::optional<List>();
  if (!answer.is_success()) return bad_status(answer.status);
  LVX_TRY_ASSIGN(List list, read_photo_list(answer.body));
  return std::optional<List>(std::move(list));
}

Result<std::string> room_photo(const RoomAgent& agent, const RoomAddress& room, std::uint32_t photo) {
  HttpRequest r = request(agent, HttpMethod::Get, room, "photos/" + std::to_string(photo));
  r.max_body_bytes = kMaxPhotoBytes;
  LVX_TRY_ASSIGN(HttpResponse answer, send(agent, r));
  if (!answer.is_success()) return bad_status(answer.status);
  // The limit is the client's; this guards a client that does not keep it.
  if (answer.body.size() > kMaxPhotoBytes)
    return Error("the photo is larger than 2000000 bytes").with_payload(HttpFailure{HttpFailureKind::TooLarge});
  // A member is not moved by a plain return, so without std::move the photo's bytes would be
  // copied.
  return std::move(answer.body);
}

Status close_room(const RoomAgent& agent, const RoomAddress& room, const json::Value& recap) {
  HttpRequest r = request(agent, HttpMethod::Post, room, "close");
  r.body = JsonBody{json_body(recap)};
  LVX_TRY_ASSIGN(HttpResponse answer, send(agent, r));
  // Success is judged by the status alone; the answer's body is not read.
  if (!answer.is_success()) return bad_status(answer.status);
  return {};
}

std::string json_body(const json::Value& value) {
  std::string out;
  json::TextOutput writer(out, json::Layout::file);
  writer.value(value);
  return out;
}

}  // namespace lvx
