// The doors, photos and past parties through their commands, over the real doors.

#include <gtest/gtest.h>

#include "app/doors/doors.h"
#include "app/doors/photos.h"
#include "app/main/commands/command_fixture.h"
#include "common/log.h"
#include "tests/support/doors/doors_rig.h"

namespace lvx {
namespace {

using testing::call_command;
using testing::failed;
using testing::ok;

// Each test starts its own doors, registers their host with the command context and then drives
// the commands by name with JSON text, as a page would. The members' order matters: the context
// keeps a reference to app, so app has to be declared before it.
struct PartyCommands : ::testing::Test {
  // Destroyed in reverse: the context lets go of the host before the rig ends.
  testing::DoorsRig doors;
  testing::RecordingApp app;
  std::shared_ptr<CommandContext> context = std::make_shared<CommandContext>(app);
  // Borrowed from doors, and null until SetUp has started them.
  DoorsStore* store = nullptr;
  LogCapture quiet;

  void SetUp() override {
    store = &doors.start();
    context->register_host(doors.host);
  }
  CommandReply call(std::string_view name, std::string payload = "{}") {
    return call_command(*context, name, std::move(payload));
  }
  // Saves the record, then one photo in the folder that the party's name leads to. A failing
  // ASSERT leaves only this helper, so the calling test still runs on after it.
  void past_party_with_photo(std::uint64_t opened, const std::string& name, std::uint32_t photo) {
    save_past_party(*store, PastParty{opened, name, Recap{name, 1, 1, {}, {}}, {}});
    ASSERT_TRUE(save_photo(doors.party_folder(name), photo, testing::jpeg_bytes()).ok());
  }
};

TEST_F(PartyCommands, APhotoIsADataUrlOfItsFile) {
  past_party_with_photo(100, "Old", 4);
  EXPECT_EQ(call("photo", R"({"party":100,"id":4})"), ok(json::compact_text(photo_data_url(testing::jpeg_bytes()))));
  // Three bytes become four signs: ff d8 ff gives /9j/, and the lone byte 01 gives AQ with two
  // signs of padding.
  EXPECT_EQ(photo_data_url("\xff\xd8\xff\x01"), "data:image/jpeg;base64,/9j/AQ==");

  const CommandReply missing = call("photo", R"({"party":100,"id":5})");
  EXPECT_FALSE(missing.ok);
  // A search by rfind from position 0 tests for a prefix, so the wording after the colon stays
  // free. The prefix starts with a quote because the failure is a JSON string.
  EXPECT_EQ(missing.json.rfind(R"("there is no such photo: )", 0), 0u) << missing.json;
  // A party is addressed by its opened value, here 100, so 101 finds none even though photo 4
  // exists.
  EXPECT_EQ(call("photo", R"({"party":101,"id":4})"), failed("there is no such party"));
}

TEST_F(PartyCommands, PhotosOpenShowsThePartysFolder) {
  past_party_with_photo(100, "Old", 4);
  EXPECT_EQ(call("photos_open", R"({"party":100})"), ok("null"));
  const auto opened = doors.rig.sim.launcher.opened();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "file://" + doors.party_folder("Old").string());
  EXPECT_EQ(call("photos_open", R"({"party":7})"), failed("there is no such party"));
  // From here the launcher refuses, and its own message must reach the page unchanged.
  doors.rig.sim.launcher.fail_with("no file manager");
  EXPECT_EQ(call("photos_open", R"({"party":100})"), failed("no file manager"));
}

TEST_F(PartyCommands, PastPartiesListTheirRows) {
  past_party_with_photo(100, "Old", 4);
  const CommandReply rows = call("past_parties");
  ASSERT_TRUE(rows.ok) << rows.json;
  const json::Value list = json::parse_value(rows.json).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["opened"], json::Value(100));
  // This is the count of photos, not an id: the one photo saved has the id 4.
  EXPECT_EQ(list[0]["photos"], json::Value(1));
}

TEST_F(PartyCommands, OpenDoorsFailsOnTheNameFirst) {
  // The first payload lacks both arguments and the second only the name. The same failure for both
  // shows that the name is looked at before the rules.
  for (const char* payload : {"{}", R"({"rules":{}})"}) {
    EXPECT_EQ(call("open_doors", payload),
              failed("invalid args `name` for command `open_doors`: command open_doors missing required key name"));
  }
  EXPECT_FALSE(store->party_open());
}

TEST_F(PartyCommands, OpenDoorsTwiceKeepsTheFirstParty) {
  EXPECT_EQ(call("open_doors", R"({"name":"First","rules":{}})"), ok("null"));
  // The second call is no failure, yet it must leave the open party as it is.
  EXPECT_EQ(call("open_doors", R"({"name":"Second","rules":{}})"), ok("null"));
  // The party is read directly rather than through a command, so its mutex is held while the test
  // looks.
  std::lock_guard lock(store->party_mutex);
  ASSERT_TRUE(store->party.has_value());
  EXPECT_EQ(store->party->name, "First");
}

TEST_F(PartyCommands, OpenDoorsWhileClosingIsADoorProblem) {
  // Set before the call, so the doors are refused with a problem object and not with a plain
  // message string.
  doors.host->closing = true;
  EXPECT_EQ(call("open_doors", R"({"name":"Late","rules":{}})"),
            (CommandReply{false, R"({"code":"other","detail":"the app is closing"})"}));
  EXPECT_FALSE(store->party_open());
}

TEST_F(PartyCommands, PhotoIdsAreUnsigned32Bit) {
  ASSERT_EQ(call("open_doors", R"({"name":"Now","rules":{}})"), ok("null"));
  // 4294967296 is 2^32, one more than 32 bits can hold, so the argument is refused before any
  // photo is looked for. 4294967295 still fits, and removing it replies null although no photo was
  // saved.
  EXPECT_EQ(call("photo_remove", R"({"id":4294967296})"),
            failed("invalid args `id` for command `photo_remove`: invalid value: integer `4294967296`, expected u32"));
  EXPECT_EQ(call("photo_remove", R"({"id":4294967295})"), ok("null"));
}

TEST_F(PartyCommands, ApprovingAWishNobodyMadeIsTrue) {
  ASSERT_EQ(call("open_doors", R"({"name":"Now","rules":{}})"), ok("null"));
  EXPECT_EQ(call("wish_approve", R"({"id":99})"), ok("true"));
  EXPECT_EQ(call("wish_decline", R"({"id":99})"), ok("null"));
  EXPECT_EQ(call("close_doors"), ok("null"));
  EXPECT_FALSE(store->party_open());
}

// The commands that only hand their arguments on reply null with the party open or not.
TEST_F(PartyCommands, HandOnCommandsReplyNull) {
  // The ids name nothing that this test has added. close_doors stands last so that in the second
  // round the commands before it run with the party still open.
  const std::pair<const char*, const char*> calls[] = {
      {"set_mic", R"({"on":false})"},
      {"tune", R"({"patch":{"key":2}})"},
      {"line_next", "{}"},
      {"line_wait", "{}"},
      {"line_remove", R"({"id":5})"},
      {"line_move", R"({"id":5,"place":0})"},
      {"line_battle", R"({"id":5,"rival":null})"},
      {"wheel_away", "{}"},
      {"show_words", "{}"},
      {"set_house_rules", R"({"rules":{"songsEach":40}})"},
      {"wish_decline", R"({"id":1})"},
      {"guest_remove", R"({"id":1})"},
      {"photo_remove", R"({"id":1})"},
      {"recap_show", R"({"opened":1})"},
      {"recap_hide", "{}"},
      {"hush_board", "{}"},
      {"spotify_cancel_sign_in", "{}"},
      {"close_doors", "{}"},
  };
  // The closed round comes first, so close_doors is also tried with no party to close.
  for (bool open : {false, true}) {
    if (open) {
      ASSERT_EQ(call("open_doors", R"({"name":"Now","rules":{}})"), ok("null"));
    }
    for (const auto& [name, payload] : calls) {
      EXPECT_EQ(call(name, payload), ok("null")) << name << " open " << open;
    }
  }
}

}  // namespace
}  // namespace lvx
