#include "app/main/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <semaphore>
#include <sstream>
#include <thread>

#include "app/main/commands/args.h"
#include "app/main/commands/command_fixture.h"
#include "app/main/commands/commands.h"

namespace lvx {
namespace {

using testing::await;
using testing::CommandFixture;
using testing::failed;
using testing::ok;
using testing::query;
using testing::wish_for;

// ---- choosing the command --------------------------------------------------------------

TEST(CommandNames, OnlyTheExactNameIsACommand) {
  EXPECT_NE(find_command("line_add"), nullptr);
  EXPECT_NE(find_command("spotify_cancel_sign_in"), nullptr);  // the longest, 22 bytes
  // The empty name, "x" and the 23-byte name fall to the length check. The others, such as "line"
  // with its 4 bytes, pass it and miss in the map.
  for (const char* name : {"Line_add", "LINE_ADD", "line_add ", " line_add", "line", "line_ad", "line_add_",
                           "lineadd", "", "spotify_cancel_sign_in_", "x"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
}

TEST(CommandNames, TheTableHasNoNameTwiceAndEveryNameIsFindable) {
  std::map<std::string_view, int> seen;
  for (const Command* c : command_table()) {
    // The count is raised before it is compared, so a first sighting gives 1 and a repeated name
    // gives 2.
    EXPECT_EQ(++seen[c->name], 1) << c->name;
    // Compares addresses, not just names: the lookup must lead back to this very entry of the
    // table.
    EXPECT_EQ(find_command(c->name), c) << c->name;
    EXPECT_GE(c->name.size(), 4u);
    EXPECT_LE(c->name.size(), 22u);
  }
}

// The pages' bridge names every command with the keys of its payload; the table must read
// exactly those keys, in that order.
std::map<std::string, std::vector<std::string>> bridge_commands() {
  // Without the variable the path starts at the working directory. A file that cannot be opened
  // leaves the text empty and the result an empty map, which the caller's check of the size
  // catches.
  const char* root = std::getenv("LVX_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/ui/src/shared/bridge.js");
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  std::map<std::string, std::vector<std::string>> out;
  // Group 1 is the name and group 2 the text between the braces: invoke('line_move', { id, place
  // }) gives line_move with "id, place". A call without a payload matches too; its group 2 is
  // empty, so its list of keys is empty.
  static const std::regex call(R"(invoke\('([a-z_]+)'(?:, \{ ([^}]*) \})?\))");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> keys;
    std::stringstream list((*it)[2].str());
    for (std::string key; std::getline(list, key, ',');) {
      // Splitting "id, place" at the comma leaves " place" with its blank in front, which has to
      // go before the keys are compared.
      key.erase(0, key.find_first_not_of(' '));
      keys.push_back(key);
    }
    // A name that the bridge invokes twice counts once and keeps the keys of its last call.
    out[(*it)[1].str()] = keys;
  }
  return out;
}

TEST(CommandNames, EveryCommandReadsTheKeysThePagesSend) {
  const auto bridge = bridge_commands();
  // A new command changes this number as well as the table and the bridge. The assertion ends the
  // test here, since an unread bridge would otherwise fail once more for the table's size and for
  // its first command.
  ASSERT_EQ(bridge.size(), 48u) << "the bridge could not be read";
  // Equal sizes, together with each name of the table being found in the bridge below, leave no
  // room for a bridge command that the table lacks, as long as no name is in the table twice.
  EXPECT_EQ(command_table().size(), bridge.size());
  for (const Command* c : command_table()) {
    std::vector<std::string> keys;
    for (const ArgSpec& a : c->args) {
      // Arguments that do not come from the payload, such as the host, are unknown to the pages
      // and left out of the comparison.
      if (from_payload(a.kind)) keys.emplace_back(a.key);
    }
    auto it = bridge.find(std::string(c->name));
    ASSERT_NE(it, bridge.end()) << c->name << " is not a command of the pages";
    EXPECT_EQ(keys, it->second) << c->name;
  }
}

// ---- reading the arguments --------------------------------------------------------------

struct ReadCase {
  ArgKind kind;
  const char* json;  // nullptr: the key is missing
  const char* error;  // nullptr: read
};

TEST(ArgumentReading, EachKindTakesOnlyItsValues) {
  // A u64 ends at 18446744073709551615; one more is no longer an integer to the parser and is
  // reported as floating point. Whole numbers written as 1.0 or 1e3 are refused for the same
  // reason. Size shares the u64 messages, while U32 has its own limit of 4294967295.
  const ReadCase cases[] = {
      {ArgKind::U64, "0", nullptr},
      {ArgKind::U64, "18446744073709551615", nullptr},
      {ArgKind::U64, "-1", "invalid value: integer `-1`, expected u64"},
      {ArgKind::U64, "1.5", "invalid type: floating point `1.5`, expected u64"},
      {ArgKind::U64, "1.0", "invalid type: floating point `1.0`, expected u64"},
      {ArgKind::U64, "1e3", "invalid type: floating point `1000.0`, expected u64"},
      {ArgKind::U64, "18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {ArgKind::U64, "\"3\"", "invalid type: string \"3\", expected u64"},
      {ArgKind::U64, "null", "invalid type: null, expected u64"},
      {ArgKind::U64, nullptr, "command c missing required key k"},
      {ArgKind::Size, "-0", nullptr},
      {ArgKind::Size, "-5", "invalid value: integer `-5`, expected u64"},
      {ArgKind::U32, "4294967295", nullptr},
      {ArgKind::U32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {ArgKind::Bool, "true", nullptr},
      {ArgKind::Bool, "1", "invalid type: integer `1`, expected a boolean"},
      {ArgKind::Bool, "null", "invalid type: null, expected a boolean"},
      {ArgKind::Text, "\"\"", nullptr},
      {ArgKind::Text, "5", "invalid type: integer `5`, expected a string"},
      {ArgKind::Text, "null", "invalid type: null, expected a string"},
      {ArgKind::OptionalText, "null", nullptr},
      {ArgKind::OptionalText, nullptr, nullptr},
      {ArgKind::OptionalText, "5", "invalid type: integer `5`, expected a string"},
      {ArgKind::Texts, "[]", nullptr},
      {ArgKind::Texts, "[\"a\",1]", "invalid type: integer `1`, expected a string"},
      {ArgKind::Texts, "null", "invalid type: null, expected a sequence"},
      {ArgKind::Object, "{}", nullptr},
      {ArgKind::Object, "[]", "invalid type: sequence, expected a map"},
      {ArgKind::Object, "null", "invalid type: null, expected a map"},
      {ArgKind::VocalMode, "\"classic\"", nullptr},
      {ArgKind::VocalMode, "\"AI\"", "unknown variant `AI`, expected one of `ai`, `classic`, `off`"},
      {ArgKind::Jingle, "\"sad_trombone\"", nullptr},
      {ArgKind::Gap, R"({"version":1,"fromMs":-5,"hushMs":0})", "missing field `untilMs`"},
      {ArgKind::TuningPatch, "{}", nullptr},
  };
  for (const ReadCase& c : cases) {
    // Holds the parsed value for as long as the reader has a pointer to it. It stays empty for a
    // missing key, which the reader is told by a null pointer.
    std::optional<json::Value> value;
    if (c.json) value = json::parse_value(c.json).value();
    Result<ArgValue> read = read_payload_arg("c", ArgSpec{"k", c.kind}, value ? &*value : nullptr);
    if (c.error) {
      ASSERT_FALSE(read.ok()) << c.json;
      EXPECT_EQ(read.error().text(), c.error) << (c.json ? c.json : "(missing)");
    } else {
      // The message is put together only when the check fails, so error() is not asked of a result
      // that was read.
      EXPECT_TRUE(read.ok()) << c.json << ": " << read.error().text();
    }
  }
}

TEST(ArgumentReading, AbsentOptionalTextAndReadValuesReachTheBody) {
  // These specs are made up for the test and name no host, so the context needs none. The real
  // line_battle takes no slices.
  const ArgSpec specs[] = {{"id", ArgKind::U64}, {"rival", ArgKind::OptionalText}, {"slices", ArgKind::Texts}};
  testing::RecordingApp app;
  CommandContext context(app);
  CommandArgs args("line_battle", context);
  ASSERT_TRUE(read_args("line_battle", specs, CommandPayload(std::string(R"({"id":7,"slices":["a","b"]})")), args).ok());
  EXPECT_EQ(args.u64("id"), 7u);
  EXPECT_EQ(args.optional_text("rival"), std::nullopt);
  EXPECT_EQ(args.texts("slices"), (std::vector<std::string>{"a", "b"}));
  // A body that asks for what its command does not read is a fault, not a value.
  EXPECT_THROW((void)args.text("id"), ArgumentMisuse);
}

struct DispatchTest : CommandFixture {
  // Only the number leaves the lock, not a reference to the line.
  std::size_t line_size() { return host->line_state->locked([](LineData& d) { return d.line.size(); }); }
  // The singer is pasted in without escaping, so a name with a quote or a backslash would break
  // the JSON. The song is the same each time.
  std::string add_payload(const std::string& singer) {
    return R"({"singer":")" + singer + R"(","song":{"uri":"spotify:track:1111111111111111111111","title":"Blue","artist":"Ann","lengthMs":1000,"lyrics":"synced"}})";
  }
};

TEST_F(DispatchTest, AnIdThatIsNoU64FailsWithTheEnvelopeAndLeavesTheLine) {
  // Puts one entry in the line, so that a removal which wrongly ran would have something to take.
  // It gets the id 1, which the last removal uses.
  ASSERT_EQ(call("line_add", add_payload("Ann")), ok("true"));
  for (const char* id : {"-1", "1.5", "\"3\"", "1e3", "null"}) {
    const CommandReply reply = call("line_remove", std::string(R"({"id":)") + id + "}");
    EXPECT_FALSE(reply.ok) << id;
    // rfind from position 0 can match only at the start, so this tests for a prefix. It stops
    // after "invalid " because -1 goes on with "value" and the other ids with "type".
    EXPECT_EQ(reply.json.rfind(R"("invalid args `id` for command `line_remove`: invalid )", 0), 0u) << reply.json;
  }
  EXPECT_EQ(call("line_remove", R"({"id":-1})"),
            failed("invalid args `id` for command `line_remove`: invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(line_size(), 1u);
  EXPECT_EQ(call("line_remove", R"({"id":1})"), ok("null"));
  EXPECT_EQ(line_size(), 0u);
}

TEST_F(DispatchTest, TheFirstMissingArgumentIsNamedAndLaterOnesAreNotLookedAt) {
  EXPECT_EQ(call("sing_now", "{}"), failed("invalid args `singer` for command `sing_now`: command sing_now missing "
                                           "required key singer"));
  // `song` would not read either, but `singer` comes first.
  EXPECT_EQ(call("line_add", R"({"song":5})"),
            failed("invalid args `singer` for command `line_add`: command line_add missing required key singer"));
  // With the singer present, reading gets as far as the song.
  EXPECT_EQ(call("line_add", R"({"singer":"Ann"})"),
            failed("invalid args `song` for command `line_add`: command line_add missing required key song"));
  EXPECT_EQ(line_size(), 0u);
}

TEST_F(DispatchTest, KeysNoArgumentAsksForAreIgnored) {
  // substr(1) drops the opening brace, so the two extra keys stand in front of the real ones in a
  // single object. A payload key called "host" does not take the place of the host argument.
  EXPECT_EQ(call("line_add", R"({"host":5,"app":"x",)" + add_payload("Ann").substr(1)), ok("true"));
  // An id of the wrong type does no harm here, because line_wait reads no id.
  EXPECT_EQ(call("line_wait", R"({"id":"anything"})"), ok("null"));
  EXPECT_EQ(line_size(), 1u);
}

TEST_F(DispatchTest, ABytesPayloadIsRefusedPerArgument) {
  // The bytes spell an empty JSON object, yet they are not parsed as one: the message speaks of
  // the bytes payload, not of a missing key.
  const CommandReply reply = run_command(*context, *find_command("line_remove"),
                                         CommandPayload(std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_EQ(reply, failed("invalid args `id` for command `line_remove`: command line_remove expected a value for key "
                          "id but the IPC call used a bytes payload"));
  // A command with nothing to read from the payload does not care.
  EXPECT_EQ(run_command(*context, *find_command("line_wait"), CommandPayload(std::vector<std::uint8_t>{1, 2})),
            ok("null"));
}

TEST_F(DispatchTest, APayloadThatIsNoObjectHasNoKeys) {
  EXPECT_EQ(call("line_remove", "[1]"),
            failed("invalid args `id` for command `line_remove`: command line_remove missing required key id"));
  EXPECT_EQ(call("line_wait", ""), ok("null"));
  // The object is cut off after the colon. Only the failure is checked, not its wording.
  EXPECT_FALSE(call("line_remove", "{\"id\":").ok);
}

TEST(DispatchWithoutHost, AHostArgumentFailsUntilAHostIsRegistered) {
  // The context is made by hand, without the fixture that would bring a host.
  testing::RecordingApp app;
  CommandContext context(app);
  EXPECT_EQ(run_command(context, *find_command("line_next"), CommandPayload(std::string("{}"))),
            failed("invalid args `host` for command `line_next`: the program has not set up its state yet"));
  // `app` cannot fail.
  EXPECT_EQ(run_command(context, *find_command("open_stage"), CommandPayload(std::string("{}"))), ok("null"));
}

TEST_F(DispatchTest, AnUnknownNameIsNotTakenAndNothingRuns) {
  for (const char* name : {"Line_add", "line_add ", "line"}) {
    bool replied = false;
    // An unknown name returns before anything is posted, so the flag can be checked at once,
    // without waiting for a task.
    EXPECT_FALSE(invoke_dispatch(context, CommandCall{name, CommandPayload(add_payload("Ann")),
                                                      [&](CommandReply) { replied = true; }}));
    EXPECT_FALSE(replied);
  }
  EXPECT_EQ(line_size(), 0u);
}

TEST_F(DispatchTest, TwoLineAddsAtOnceBothRun) {
  // Both are sent before either is awaited, so they may overlap and end in either order.
  auto first = send("line_add", add_payload("Ann"));
  auto second = send("line_add", add_payload("Bo"));
  EXPECT_EQ(await(first), ok("true"));
  EXPECT_EQ(await(second), ok("true"));
  // Copies the entries out under the lock, so the checks below run without it.
  const auto entries = host->line_state->locked([](LineData& d) { return d.line; });
  ASSERT_EQ(entries.size(), 2u);
  // Which singer comes first is open. Different ids and different singers show that neither add
  // overwrote the other.
  EXPECT_NE(entries[0].id, entries[1].id);
  EXPECT_NE(entries[0].singer, entries[1].singer);
}

// A sign-in that waits for the browser until the test lets it end.
class WaitingAccount final : public SpotifyAccount {
 public:
  // Notes the id it was given, reports that it has begun, then blocks until let_go. It ends as
  // cancelled whichever id it got.
  Status sign_in(std::optional<std::string_view> client_id) override {
    {
      // The lock ends with this block, before the wait below. Held any longer, it would make
      // given() and sign_ins() hang while a sign-in waits.
      std::lock_guard lock(mutex_);
      // Makes a string of its own, since the view may not outlast the call.
      given_ = client_id ? std::optional<std::string>(*client_id) : std::nullopt;
      ++sign_ins_;
    }
    entered_.release();
    release_.acquire();
    return spotify_error(SpotifyError::of(SpotifyError::Code::SignInCancelled));
  }
  Status sign_out() override { return {}; }
  bool has_client_id() const override { return false; }
  Status web_resume() override { return {}; }

  // Gives up after kReplyWait, so a sign-in that never starts fails the test instead of hanging
  // it.
  bool wait_entered() { return entered_.try_acquire_for(testing::kReplyWait); }
  // The permit is kept if no sign-in waits yet, so calling this first lets the next sign-in run
  // straight through.
  void let_go() { release_.release(); }
  std::optional<std::string> given() {
    std::lock_guard lock(mutex_);
    return given_;
  }
  int sign_ins() {
    std::lock_guard lock(mutex_);
    return sign_ins_;
  }

 private:
  std::counting_semaphore<64> entered_{0};
  std::counting_semaphore<64> release_{0};
  // Guards given_ and sign_ins_, which the test reads while a sign-in may be on another thread.
  // The semaphores need no lock.
  std::mutex mutex_;
  std::optional<std::string> given_;
  int sign_ins_ = 0;
};

// One kept worker: whatever answers beside the waiting sign-in runs on a thread the pool
// added for it.
struct NarrowPool : CommandFixture {
  NarrowPool() : CommandFixture(TaskPoolOptions{1, 256, std::chrono::milliseconds(30'000)}) {}
};

TEST_F(NarrowPool, AWaitingSignInDoesNotHoldUpTheOtherCommands) {
  auto account = std::make_shared<WaitingAccount>();
  // Has to be in place before the sign-in is sent, or the command would meet the fixture's own
  // account.
  host->services.account = account;
  auto signing = send("spotify_sign_in", R"({"clientId":"0123456789abcdef0123456789abcdef"})");
  // From here on the sign-in is known to occupy a thread; commands sent earlier could have been
  // answered before it began.
  ASSERT_TRUE(account->wait_entered());

  auto view = send("view");
  const CommandReply shown = await(view);
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.json.rfind("{", 0), 0u) << shown.json;
  auto lyrics = send("lyrics");
  EXPECT_EQ(await(lyrics), ok("null"));
  auto cancel = send("spotify_cancel_sign_in");
  EXPECT_EQ(await(cancel), ok("null"));
  // The cancel reached the log, but this account does not react to it and goes on waiting.
  EXPECT_EQ(rig.log.count("cancel_sign_in"), 1u);
  // A wait of zero seconds only asks for the state: the sign-in is still unfinished after three
  // other commands were answered.
  EXPECT_EQ(signing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Must come before the await, which otherwise would wait for a reply that cannot come.
  account->let_go();
  EXPECT_EQ(await(signing), (CommandReply{false, R"({"code":"cancelled"})"}));
  EXPECT_EQ(account->given(), "0123456789abcdef0123456789abcdef");
}

TEST_F(DispatchTest, SignInWithoutOrWithNullClientIdUsesTheStoredOne) {
  auto account = std::make_shared<WaitingAccount>();
  host->services.account = account;
  for (const char* payload : {"{}", R"({"clientId":null})"}) {
    // The permit is given ahead of time, because call() waits for the reply and leaves the test no
    // chance to release the sign-in afterwards.
    account->let_go();
    EXPECT_EQ(call("spotify_sign_in", payload), (CommandReply{false, R"({"code":"cancelled"})"}));
    EXPECT_EQ(account->given(), std::nullopt) << payload;
  }
  // No permit is needed: the argument fails to read, so the body and its sign-in are not reached.
  // The count of 2 below confirms it.
  EXPECT_EQ(call("spotify_sign_in", R"({"clientId":5})"),
            failed("invalid args `clientId` for command `spotify_sign_in`: invalid type: integer `5`, expected a "
                   "string"));
  EXPECT_EQ(account->sign_ins(), 2);
}

}  // namespace
}  // namespace lvx
