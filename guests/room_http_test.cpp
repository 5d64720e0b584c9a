/*
 * Runs the room calls through the real HTTP client against a fake relay that answers with prepared
 * statuses and bodies. Each test sets an answer for a method and path, makes the call, then checks
 * the result and, in some tests, the request the relay recorded. A later answer for the same path
 * takes the place of the earlier one.
 */
#include "guests/room_http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/relay/fake_relay.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeRelay;
using testing::RelayHttpAnswer;

// Looked for in the Authorization header, and in error texts, where it must not appear.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class RoomHttp : public ::testing::Test {
 protected:
  // The address holds views only: of the member base, which lives as long as the test, and of
  // string constants.
  RoomAddress address() const { return RoomAddress{base, "ROOM", kKey}; }

  FakeRelay relay;
  // Initialised from relay, so it must stay declared after it.
  std::string base = relay.base_url();
  RoomAgent agent = room_agent();
};

// Every case sends the same valid list as its body, so the status alone must decide the outcome.
// 599 has no standard name and checks the fallback text.
TEST_F(RoomHttp, PhotoListGoneMissingOrBad) {
  struct Case {
    unsigned status;
    const char* error;  // null: the room is gone, no error
  };
  const Case cases[] = {
      {410, nullptr},
      {404, "the room answered 404 Not Found"},
      {503, "the room answered 503 Service Unavailable"},
      {599, "the room answered 599 <unknown status code>"},
      {301, "the room answered 301 Moved Permanently"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    relay.answer("GET /api/room/ROOM/photos", RelayHttpAnswer{c.status, R"({"photos":[]})"});
    auto got = room_photos(agent, address());
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      // The outer result is a success, the optional inside it is empty.
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST_F(RoomHttp, PhotoListIsReadFromTheBody) {
  relay.answer("GET /api/room/ROOM/photos", RelayHttpAnswer{200, R"({"photos":[]})"});
  auto empty = room_photos(agent, address());
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->photos.empty());

  // The last argument sends the body in chunks. The list mixes both forms, the first photo as an
  // object and the second as an array.
  relay.answer("GET /api/room/ROOM/photos",
               RelayHttpAnswer{200, R"({"photos":[{"id":3,"guest":9,"name":"Ann","me":true},[4,9,"Ann",false]]})", "application/json", true});
  auto two = room_photos(agent, address());
  ASSERT_TRUE(two.ok()) << two.error().text();
  EXPECT_THAT((*two)->photos, ElementsAre(Photo{3, 9, "Ann", true}, Photo{4, 9, "Ann", false}));

  relay.answer("GET /api/room/ROOM/photos", RelayHttpAnswer{200, R"({"pictures":[]})"});
  auto bad = room_photos(agent, address());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "missing field `photos` at line 1 column 15");

  // Three calls made exactly three requests, so the unreadable third answer was not asked for
  // again.
  const auto requests = relay.http_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/room/ROOM/photos");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kKey));
}

TEST_F(RoomHttp, APhotoIsTakenUpToTwoMillionBytesAlsoWhenChunked) {
  std::string bytes(4096, '\0');
  // As 7 and 256 share no factor, i * 7 runs through all 256 byte values before it repeats, zero
  // included. A body treated as a C string or as text would not come back equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  relay.answer("GET /api/room/ROOM/photos/17", RelayHttpAnswer{200, bytes, "image/jpeg"});
  auto small = room_photo(agent, address(), 17);
  ASSERT_TRUE(small.ok()) << small.error().text();
  EXPECT_EQ(*small, bytes);
  EXPECT_EQ(relay.http_requests().back().target, "/api/room/ROOM/photos/17");

  // With a length the client can know the size in advance; in chunks it learns it only as the
  // bytes arrive. The limit must hold both ways: 2,000,000 bytes pass and one more fails as
  // TooLarge.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    // The largest 32-bit id, which must appear unsigned in the path.
    relay.answer("GET /api/room/ROOM/photos/4294967295", RelayHttpAnswer{200, std::string(2'000'000, 'j'), "image/jpeg", chunked});
    auto exact = room_photo(agent, address(), 4294967295u);
    ASSERT_TRUE(exact.ok()) << exact.error().text();
    EXPECT_EQ(exact->size(), 2'000'000u);

    relay.answer("GET /api/room/ROOM/photos/1", RelayHttpAnswer{200, std::string(2'000'001, 'j'), "image/jpeg", chunked});
    auto over = room_photo(agent, address(), 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(http_failure_kind(over.error()), HttpFailureKind::TooLarge);
  }

  // No answer was set for photo 2, so the relay's own 404 is what comes back.
  auto missing = room_photo(agent, address(), 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "the room answered 404 Not Found");
}

TEST_F(RoomHttp, CloseSendsTheRecapIndentedWithItsHeaders) {
  json::Value recap = json::Value::object();
  recap.set("busiest", json::Value::object({{"singer", "Ann"}, {"songs", 3}}));
  recap.set("loudest", json::Value::array({json::Value::object({{"applause", 91}, {"singer", "Bo"}})}));
  recap.set("name", "Friday");
  recap.set("singers", 2);
  recap.set("songs", 5);
  // Set last but expected second in the body below, between "busiest" and "loudest": the members
  // are written sorted by name.
  recap.set("empty", json::Value::array());
  relay.answer("POST /api/room/ROOM/close", RelayHttpAnswer{204, ""});
  auto closed = close_room(agent, address(), recap);
  ASSERT_TRUE(closed.ok()) << closed.error().text();

  const auto request = relay.http_requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/room/ROOM/close");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.body,
            "{\n"
            "  \"busiest\": {\n"
            "    \"singer\": \"Ann\",\n"
            "    \"songs\": 3\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"loudest\": [\n"
            "    {\n"
            "      \"applause\": 91,\n"
            "      \"singer\": \"Bo\"\n"
            "    }\n"
            "  ],\n"
            "  \"name\": \"Friday\",\n"
            "  \"singers\": 2,\n"
            "  \"songs\": 5\n"
            "}");

  // Any success status closes the room, whatever the body and its type.
  relay.answer("POST /api/room/ROOM/close", RelayHttpAnswer{200, "anything at all", "text/plain"});
  EXPECT_TRUE(close_room(agent, address(), recap).ok());
  relay.answer("POST /api/room/ROOM/close", RelayHttpAnswer{500, ""});
  auto failed = close_room(agent, address(), recap);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "the room answered 500 Internal Server Error");
  EXPECT_EQ(json_body(json::Value::object()), "{}");
}

TEST_F(RoomHttp, ARoomThatDoesNotAnswerFailsAtTheTimeOut) {
  relay.stall(true);
  // Far below the default of 20 seconds, so the 5-second bound below fails if the agent's time-out
  // is not passed on to the request.
  agent.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto got = room_photos(agent, address());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(http_failure_kind(got.error()), HttpFailureKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The key must not leak into the text of a time-out error.
  EXPECT_EQ(got.error().text().find(kKey), std::string::npos);
}

TEST_F(RoomHttp, AKeyThatCannotGoInAHeaderIsRefusedWithoutShowingIt) {
  // The line break would end the Authorization header and begin another one. The call must fail
  // before any request reaches the relay, and its error must not repeat the key.
  const std::string bad = std::string(kKey) + "\r\nX-Injected: 1";
  auto got = room_photos(agent, RoomAddress{base, "ROOM", bad});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text().find(kKey), std::string::npos) << got.error().text();
  EXPECT_TRUE(relay.http_requests().empty());
}

}  // namespace
}  // namespace lvx
