/*
 * Checks the room link in two layers. The first drives a handle and its far side directly with no
 * thread between them, so each result is there as soon as the call returns. The second runs the
 * link's loop on a thread against a fake relay over real sockets, where a test may look at a
 * result only after waiting for a sign of it: a text at the relay, a message at the handle or a
 * log line. Tests that would need minutes give the loop a manual clock, so that its back-off waits
 * and timestamps cost no real time.
 */
#include "guests/link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/log.h"
#include "guests/room_http.h"
#include "tests/support/descriptors.h"
#include "tests/support/relay/fake_relay.h"
#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeRelay;
using testing::RelayOptions;
namespace testing_support = ::lvx::testing;

// ---- the handle alone, against its far side ----

TEST(LinkHandle, TextsWaitOnlyWhileConnectedAndAtMostTwoHundred) {
  LinkPair pair = open_link_pair();
  send_text(pair.link, "before the first connect");
  EXPECT_TRUE(pair.peer.take_outgoing().empty());

  pair.peer.set_connected(true);
  // The full queue refuses the new text and keeps the old ones: "0" to "199" fill the 200 places,
  // so "200" is the one that is lost.
  for (int i = 0; i < 201; ++i) send_text(pair.link, std::to_string(i));
  std::deque<std::string> taken = pair.peer.take_outgoing();
  ASSERT_EQ(taken.size(), 200u);
  EXPECT_EQ(taken.front(), "0");
  EXPECT_EQ(taken.back(), "199");
  // Taking the texts empties the queue, so sending works again at once without a reconnect.
  send_text(pair.link, "after the swap");
  EXPECT_THAT(pair.peer.take_outgoing(), ElementsAre("after the swap"));

  pair.peer.set_connected(false);  // a back-off after a lost connection
  send_text(pair.link, "during the back-off");
  EXPECT_TRUE(pair.peer.take_outgoing().empty());
}

TEST(LinkHandle, MessagesComeOutInOrderAndNothingWhenNoneWaits) {
  LinkPair pair = open_link_pair();
  EXPECT_FALSE(next_event(pair.link).has_value());
  // `Again` comes without a size, yet it shares one queue with the room's messages and keeps its
  // place in the order.
  pair.peer.deliver(FromRoom{FromRoom::Again{}});
  pair.peer.deliver(FromRoom{FromRoom::Drop{3, 9}}, 40);
  pair.peer.deliver(FromRoom{FromRoom::Vote{3, 9, true}}, 30);
  EXPECT_EQ(next_event(pair.link), FromRoom{FromRoom::Again{}});
  EXPECT_EQ(next_event(pair.link), (FromRoom{FromRoom::Drop{3, 9}}));
  EXPECT_EQ(next_event(pair.link), (FromRoom{FromRoom::Vote{3, 9, true}}));
  EXPECT_FALSE(next_event(pair.link).has_value());
}

TEST(LinkHandle, ReactionsAreCountedWithTheLatestFewNotQueued) {
  LinkPair pair = open_link_pair();
  const ReactionKind kinds[] = {ReactionKind::fire, ReactionKind::clap, ReactionKind::heart, ReactionKind::mic};
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::React{kinds[i % 4]}}, 30));
  pair.peer.deliver(FromRoom{FromRoom::Drop{3, 9}}, 40);
  // The ten reactions were delivered before the Drop but do not stand in front of it, because
  // `next_event` never returns a reaction.
  EXPECT_EQ(next_event(pair.link), (FromRoom{FromRoom::Drop{3, 9}}));
  EXPECT_FALSE(next_event(pair.link).has_value());
  // The latest eight of fire clap heart mic fire clap heart mic fire clap.
  EXPECT_EQ(take_reactions(pair.link),
            (RoomReactions{10, {ReactionKind::heart, ReactionKind::mic, ReactionKind::fire, ReactionKind::clap,
                                ReactionKind::heart, ReactionKind::mic, ReactionKind::fire, ReactionKind::clap}}));
  // Taking resets both the count and the latest few, so a second call equals a fresh value.
  EXPECT_EQ(take_reactions(pair.link), RoomReactions{});
  // A flood of them leaves the queue as it was.
  for (int i = 0; i < 100'000; ++i) pair.peer.deliver(FromRoom{FromRoom::React{ReactionKind::clap}}, 30);
  // 100,000 reactions are far more than the default 4096 waiting messages, and the count below
  // still comes out whole, so neither limit applies to reactions.
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Search{1, 2, "x"}}, 40));
  EXPECT_EQ(take_reactions(pair.link).count, 100'000u);
}

TEST(LinkHandle, AnAnswerBudgetLeavesSearchesAndWishesFirstInLine) {
  LinkPair pair = open_link_pair();
  pair.peer.deliver(FromRoom{FromRoom::Search{1, 1, "a"}}, 10);
  pair.peer.deliver(FromRoom{FromRoom::Drop{1, 2}}, 10);
  pair.peer.deliver(FromRoom{FromRoom::Wish{1, "A", 3, "spotify:track:x"}}, 10);
  std::size_t answers = 0;
  // With no answers left the Search stays in front, and the Drop behind it waits too although it
  // needs no answer. The order of arrival is kept; nothing is let past a held message.
  EXPECT_FALSE(next_event(pair.link, answers).has_value());
  answers = 1;
  // The Search takes the budget from 1 to 0. The Drop then passes at 0, and the Wish is held until
  // the overload without a budget takes it.
  EXPECT_EQ(next_event(pair.link, answers), (FromRoom{FromRoom::Search{1, 1, "a"}}));
  EXPECT_EQ(next_event(pair.link, answers), (FromRoom{FromRoom::Drop{1, 2}}));  // needs none
  EXPECT_FALSE(next_event(pair.link, answers).has_value());
  EXPECT_EQ(answers, 0u);
  EXPECT_EQ(next_event(pair.link), (FromRoom{FromRoom::Wish{1, "A", 3, "spotify:track:x"}}));
}

TEST(LinkHandle, WaitingMessagesAreCappedInAllAndPerKindButTheLinksOwnAlwaysPass) {
  LinkOptions options;
  options.max_waiting_messages = 8;  // a kind may take two
  options.max_waiting_bytes = 400;   // a kind may take 100
  LinkPair pair = open_link_pair(options);
  // The Drops hold 10 + 80 = 90 of their 100 bytes. Eleven more would make 101 and are refused.
  // One more would make 91 and fit, but it would be the third Drop where two are allowed. A
  // refused message uses up neither limit.
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Drop{1, 1}}, 10));
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Drop{1, 2}}, 80));
  EXPECT_FALSE(pair.peer.deliver(FromRoom{FromRoom::Drop{1, 3}}, 11));  // over the kind's bytes
  EXPECT_FALSE(pair.peer.deliver(FromRoom{FromRoom::Drop{1, 4}}, 1));   // over the kind's count
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Vote{1, 5, true}}, 10));  // other kinds still fit
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Vote{1, 6, true}}, 10));
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Leave{1, 7}}, 10));
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Search{2, 8, "a"}}, 10));
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Wish{3, "C", 9, "spotify:track:c"}}, 10));
  // This is the eighth waiting message: two Drops, two Votes and one each of Leave, Search, Wish
  // and Guests. Together they hold 150 of the 400 bytes, so the refusal that follows comes from
  // the total count alone, Photos being the first of its kind.
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Guests{}}, 10));
  EXPECT_FALSE(pair.peer.deliver(FromRoom{FromRoom::Photos{}}, 10));  // over the count
  // A search or wish that finds no room is kept for its "busy" answer.
  EXPECT_FALSE(pair.peer.deliver(FromRoom{FromRoom::Search{2, 10, "b"}}, 10));
  EXPECT_FALSE(pair.peer.deliver(FromRoom{FromRoom::Wish{3, "C", 11, "spotify:track:d"}}, 10));
  // The queue is already at its total count here, so these two pass only because the link's own
  // messages skip the limits. Losing one would hide a reconnect or the end of the party from the
  // host.
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Again{}}));
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Over{}}));

  std::vector<FromRoom> out;
  while (auto e = next_event(pair.link)) out.push_back(*e);
  // Eight messages from the room plus `Again` and `Over`. The refused Drops leave no gap, so the
  // first Vote directly follows the second Drop.
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[1], (FromRoom{FromRoom::Drop{1, 2}}));
  EXPECT_EQ(out[2], (FromRoom{FromRoom::Vote{1, 5, true}}));
  EXPECT_EQ(out[8], FromRoom{FromRoom::Again{}});
  EXPECT_EQ(out[9], FromRoom{FromRoom::Over{}});
  // Each entry is the guest and the number of the ask, here guest 2 with ask 10. The refused Drops
  // and Photos are absent because no guest waits for an answer to them. A limit above what is
  // left, as in the next call, yields just the rest.
  EXPECT_EQ(take_unanswered(pair.link, 1), (std::vector<Unanswered>{{2, 10}}));
  EXPECT_EQ(take_unanswered(pair.link, 5), (std::vector<Unanswered>{{3, 11}}));
  // Taking them makes room again.
  EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Drop{1, 12}}, 90));
}

TEST(LinkHandle, ReleaseStopsButAFarewellKeepsTheThreadGoing) {
  {
    LinkPair pair = open_link_pair();
    EXPECT_FALSE(pair.peer.stop_requested());
    // The far side outlives the handle and learns of the release through the state they share,
    // which is how a running thread finds out that it should stop.
    release_link(std::move(pair.link));
    EXPECT_TRUE(pair.peer.stop_requested());
    EXPECT_FALSE(pair.peer.handle_alive());
    EXPECT_TRUE(pair.peer.deliver(FromRoom{FromRoom::Again{}}));  // quietly discarded
  }
  {
    ManualClock clock;
    LinkOptions options;
    options.clock = &clock;
    LinkPair pair = open_link_pair(options);
    // The clock moves before the close so that the request time differs from the time the pair was
    // opened. The farewell must carry the moment of `close_link` on the link's own clock, since
    // the time limit for giving up is counted from there.
    clock.advance(7s);
    close_link(std::move(pair.link), "bye");
    // Giving the handle up would normally ask for a stop. A pending farewell holds that back, or
    // the thread could end before saying goodbye.
    EXPECT_FALSE(pair.peer.stop_requested());
    ASSERT_TRUE(pair.peer.farewell().has_value());
    EXPECT_EQ(pair.peer.farewell()->text, "bye");
    EXPECT_EQ(pair.peer.farewell()->requested_at, clock.now());
  }
  {
    LinkPair pair = open_link_pair();
    { Link replaced = std::move(pair.link); }  // dropping a handle is a release
    EXPECT_TRUE(pair.peer.stop_requested());
  }
}

TEST(LinkHandle, AfterTheThreadEndsWhatWaitsIsStillTaken) {
  LinkPair pair = open_link_pair();
  pair.peer.set_connected(true);
  pair.peer.deliver(FromRoom{FromRoom::Over{}});
  { LinkPeer gone = std::move(pair.peer); }
  // The far side was marked connected and never marked otherwise, so its destructor has to clear
  // the flag. Without that the host would take a dead link for a live one.
  EXPECT_FALSE(is_connected(pair.link));
  send_text(pair.link, "nobody sends this");
  EXPECT_EQ(next_event(pair.link), FromRoom{FromRoom::Over{}});
  EXPECT_FALSE(next_event(pair.link).has_value());

  // An empty handle has no shared state behind it, so each of these calls has to cope with null
  // pointers.
  Link empty;
  EXPECT_FALSE(is_connected(empty));
  EXPECT_FALSE(key_rejected(empty));
  EXPECT_FALSE(next_event(empty).has_value());
}

// ---- the thread, against the fake relay ----

LinkTimings fast_timings() {
  // Only the waits that a test really sits through are shortened. The ping, silence, farewell
  // limit and back-off reset keep their normal values, so none of them comes due within the few
  // real seconds of a test. As the reset stays at 10 s, quick reconnects keep lengthening the
  // back-off, up to 200 ms.
  LinkTimings t;
  t.connect = 2s;
  t.handshake = 500ms;
  t.write = 2s;
  t.read_turn = 10ms;
  t.ping_every = 20s;
  t.silence = 50s;
  t.farewell_wait = 300ms;
  t.farewell_limit = 120s;
  t.backoff_first = 20ms;
  t.backoff_max = 200ms;
  t.backoff_reset_after = 10s;
  t.backoff_step = 5ms;
  return t;
}

// A link whose thread the test joins, so nothing of one test runs into the next.
class LinkRunner {
 public:
  // With a farewell the handle is closed before the thread starts.
  LinkRunner(LinkConfig config, LinkOptions options, std::optional<std::string> farewell = std::nullopt) {
    // The same options go to the pair and to `run_link`, so the handle's request times and the
    // loop's waits are read from one clock.
    LinkPair pair = open_link_pair(options);
    link = std::move(pair.link);
    if (farewell) close_link(std::move(link), *farewell);
    // The far side moves into the thread and dies with `run_link`. That is what marks the link as
    // disconnected once the loop has ended, while the handle can still take what is left.
    thread_ = std::thread(run_link, std::move(config), std::move(pair.peer), options);
  }
  // The release has to come before the join, or the join would wait on a loop that nobody told to
  // stop. A pending farewell still runs to its end first. Because this waits, a clock or relay
  // declared before the runner outlives the thread that uses it.
  ~LinkRunner() {
    release_link(std::move(link));
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the thread to end; false when it does not within the limit.
  bool join(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `std::thread` has no join with a time limit, so a helper thread joins and sets this flag.
    // The flag is shared because after a timeout the helper is detached and may set it when this
    // call has long returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread joiner([this, done] {
      thread_.join();
      done->store(true);
    });
    while (!done->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!done->load()) {
      joiner.detach();
      return false;
    }
    joiner.join();
    return true;
  }

  // Takes every waiting message into `seen`.
  void pump() {
    while (auto e = next_event(link)) seen.push_back(*e);
  }
  // Each round takes the waiting messages before it asks the condition, so conditions can simply
  // look at `seen`. They run on the calling thread and may therefore use the handle themselves.
  // The relay's own `wait_for` takes no messages, so `seen` does not grow during it.
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Looks only at messages already taken, so it is current after `pump` or inside `wait_for`.
  int count(const std::function<bool(const FromRoom&)>& which) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), which));
  }

  Link link;
  std::vector<FromRoom> seen;

 private:
  std::thread thread_;
};

// The link makes one `Again` for each connection that comes up, so counting them counts the
// successful connects as the host sees them.
bool is_again(const FromRoom& m) { return m.is<FromRoom::Again>(); }

std::vector<std::string> lines_starting(const LogCapture& log, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test that does not scan the whole line.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// The log capture and the relay belong to the fixture, so a runner inside a test body is
// destroyed, and its thread joined, before either of them goes away.
class LinkThread : public ::testing::Test {
 protected:
  LinkConfig config(const FakeRelay& relay, std::string key = "good-key") {
    // The hello is the first text of every connection. That is why so many tests wait for exactly
    // one text at the relay as the sign that the link is up.
    return LinkConfig{relay.link_url(), std::move(key), R"({"name":"Test","photos":true,"type":"open"})"};
  }
  LinkOptions fast(Clock* clock = nullptr) {
    LinkOptions o;
    o.timings = fast_timings();
    o.clock = clock;
    return o;
  }

  LogCapture log;
  FakeRelay relay;
};

TEST_F(LinkThread, ConnectsSaysHelloAndDeliversTheRoomsMessagesInOrder) {
  // The vote is written as an object and the drop as an array, and both forms must be understood.
  relay.set_greeting({R"({"type":"vote","guest":7,"wish":12,"on":true})", R"(["drop",7,12])",
                      R"({"type":"react","kind":"fire"})"});
  LinkRunner runner(config(relay), fast());
  RoomReactions reactions;
  ASSERT_TRUE(runner.wait_for([&] {
    // Taking leaves no reactions behind and this condition runs many times, so the counts have to
    // be added up across the rounds.
    reactions.count += take_reactions(runner.link).count;
    return runner.seen.size() == 3 && reactions.count == 1;
  }));
  EXPECT_THAT(runner.seen, ElementsAre(FromRoom{FromRoom::Again{}}, FromRoom{FromRoom::Vote{7, 12, true}},
                                       FromRoom{FromRoom::Drop{7, 12}}));
  EXPECT_TRUE(is_connected(runner.link));
  EXPECT_FALSE(key_rejected(runner.link));

  // 200 is exactly what may wait, so no text is dropped even if the thread takes none before the
  // loop is done. With the hello the relay then sees 201.
  for (int i = 0; i < 200; ++i) send_text(runner.link, "t" + std::to_string(i));
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 201; }));
  const auto texts = relay.all_texts();
  EXPECT_EQ(texts[0], config(relay).hello);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i) + 1], "t" + std::to_string(i));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LinkThread, ChildProcessesInheritNeitherTheLinkNorTheRoomsHttpConnection) {
  // A page renderer started while the party is open must not hold the host's connections:
  // one the host gave up on would stay open at the relay for as long as the child lives.
  const std::vector<std::string> before = testing_support::inherited_descriptors();
  relay.answer("GET /api/room/ROOM/photos", {200, R"({"photos":[]})"});
  Link link = start_link(config(relay), fast());
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  const RoomAgent agent = room_agent();
  // The agent stays in scope until the end of the test, so the connection it keeps for reuse is
  // still open when the descriptors are examined.
  ASSERT_TRUE(room_photos(agent, RoomAddress{relay.base_url(), "ROOM", "good-key"}).ok());  // kept for reuse

  EXPECT_THAT(testing_support::inherited_connections_to(relay.port()), ::testing::IsEmpty());
  EXPECT_EQ(testing_support::inherited_descriptors(), before);
  release_link(std::move(link));
}

TEST_F(LinkThread, AHostileKindReachesTheLogAsOneBoundedLine) {
  LinkRunner runner(config(relay), fast());
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  relay.send_text(R"({"type":"react","kind":"\u001b[2K\rFORGED: the doors could not be opened again: NoPage\n\u0007"})");
  // 250,000 characters stay below the message limit of 262,144 bytes, so this text is parsed and
  // logged as odd instead of costing the connection. The first text tests the control characters,
  // this one the length.
  relay.send_text(R"({"type":"react","kind":")" + std::string(250'000, 'k') + R"("})");
  ASSERT_TRUE(runner.wait_for([&] { return lines_starting(log, "the room said something odd: ").size() == 2; }));
  for (const std::string& line : lines_starting(log, "the room said something odd: ")) {
    EXPECT_EQ(line.find_first_of("\x1b\r\n\x07"), std::string::npos) << line;
    // The 40 extra characters leave space for the fixed beginning of the line, which alone is 29
    // characters long.
    EXPECT_LT(line.size(), kLogLineChars + 40);
  }
  EXPECT_THAT(lines_starting(log, "FORGED"), ::testing::IsEmpty());
}

TEST_F(LinkThread, TheDetachedThreadOfStartLinkConnectsAndStopsWhenReleased) {
  Link link = start_link(config(relay), fast());
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  EXPECT_TRUE(is_connected(link));
  release_link(std::move(link));
  // A detached thread cannot be joined, so the end of the connection at the relay is the sign that
  // it stopped.
  ASSERT_TRUE(relay.wait_for([&] { return relay.connection_records()[0].ended; }));
  EXPECT_TRUE(relay.connection_records()[0].close_frame);
}

TEST_F(LinkThread, StopsWithinAboutFiftyMillisecondsWithACloseFrameWithoutCode) {
  LinkOptions options = fast();
  options.timings.read_turn = 50ms;  // the real heartbeat
  LinkRunner runner(config(relay), options);
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  // Puts the release in the middle of a read turn, with the thread waiting in a read and not about
  // to look at the stop anyway.
  std::this_thread::sleep_for(30ms);
  const auto released = std::chrono::steady_clock::now();
  release_link(std::move(runner.link));
  ASSERT_TRUE(runner.join());
  const auto took = std::chrono::steady_clock::now() - released;
  EXPECT_LT(took, 250ms) << "the thread must notice the stop at its next read turn";
  ASSERT_TRUE(relay.wait_for([&] { return relay.connection_records()[0].ended; }));
  EXPECT_TRUE(relay.connection_records()[0].close_frame);
  EXPECT_FALSE(relay.connection_records()[0].close_code.has_value());
  EXPECT_EQ(relay.all_texts().size(), 1u);  // no farewell
}

TEST_F(LinkThread, StopsWithinAboutFiftyMillisecondsDuringALongBackoff) {
  relay.stop_listening();
  LinkOptions options = fast();
  options.timings.backoff_first = 30s;
  options.timings.backoff_step = 50ms;
  LinkRunner runner(config(relay), options);
  // The first log line shows that the attempt has failed and the 30 s back-off is beginning. Only
  // a wait cut into steps of 50 ms can notice the release in time.
  ASSERT_TRUE(relay.wait_for([&] { return !log.lines().empty(); }));
  std::this_thread::sleep_for(20ms);
  const auto released = std::chrono::steady_clock::now();
  release_link(std::move(runner.link));
  ASSERT_TRUE(runner.join());
  EXPECT_LT(std::chrono::steady_clock::now() - released, 250ms);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(LinkThread, RefusedKeyBacksOffOneTwoFourUpToThirtySecondsAtTheDefaultTimings) {
  ManualClock clock;
  const MonoTime start = clock.now();
  std::mutex mutex;
  std::vector<std::chrono::seconds> at;
  // The relay calls this while the test thread is waiting, so the list needs the mutex. Each entry
  // is the manual time at which an attempt reached the relay.
  relay.on_upgrade([&] {
    std::lock_guard lock(mutex);
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
  });
  LinkOptions options;  // every time at its normal value
  options.clock = &clock;
  LinkRunner runner(config(relay, "not-the-key"), options);
  auto attempts = [&] {
    std::lock_guard lock(mutex);
    return at.size();
  };
  ASSERT_TRUE(relay.wait_for([&] { return attempts() >= 8; }, 10s));
  {
    std::lock_guard lock(mutex);
    std::vector<std::chrono::seconds> first(at.begin(), at.begin() + 8);
    using S = std::chrono::seconds;
    // The waits double from 1 s and stop growing at 30 s: 1, 2, 4, 8, 16, then 30 in place of 32,
    // then 30 again. Added up they give 1, 3, 7, 15, 31, 61 and 91.
    EXPECT_THAT(first, ElementsAre(S(0), S(1), S(3), S(7), S(15), S(31), S(61), S(91)));
  }
  EXPECT_TRUE(key_rejected(runner.link));
  EXPECT_FALSE(is_connected(runner.link));
  const auto lines = lines_starting(log, "could not reach the guests' room: ");
  // Seven and not eight, because the eighth attempt is recorded during its upgrade and may not
  // have failed and been logged yet.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "could not reach the guests' room: the room does not know this computer's key");

  relay.set_key("not-the-key");  // the relay learns it: the next attempt succeeds
  ASSERT_TRUE(runner.wait_for([&] { return is_connected(runner.link); }, 10s));
  EXPECT_FALSE(key_rejected(runner.link));
}

TEST_F(LinkThread, AnotherFailureClearsKeyRejected) {
  LinkRunner runner(config(relay, "not-the-key"), fast());
  ASSERT_TRUE(runner.wait_for([&] { return key_rejected(runner.link); }));
  // A stalled relay leaves the upgrade unanswered until the 500 ms handshake time runs out. That
  // failure says nothing about the key, so the flag from the earlier refusal must not survive it.
  relay.stall(true);
  ASSERT_TRUE(runner.wait_for([&] { return !key_rejected(runner.link); }, 5s));
  EXPECT_THAT(lines_starting(log, "could not reach the guests' room: the room took too long"), ::testing::Not(::testing::IsEmpty()));
}

TEST_F(LinkThread, PingsEveryTwentySecondsAndGivesUpAfterFiftySilentSeconds) {
  ManualClock clock;
  const MonoTime start = clock.now();
  std::mutex mutex;
  std::vector<std::chrono::seconds> at;
  relay.on_upgrade([&] {
    std::lock_guard lock(mutex);
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
  });
  relay.answer_pings(false);
  // A message right after the upgrade: once it is delivered, the thread has taken its
  // first instants, and moving the clock cannot race with that.
  relay.set_greeting({R"({"type":"drop","guest":1,"wish":1})"});
  LinkOptions options;
  options.clock = &clock;
  LinkRunner runner(config(relay), options);
  auto texts = [&] { return relay.connection_records().empty() ? std::vector<std::string>{} : relay.connection_records()[0].texts; };
  ASSERT_TRUE(runner.wait_for([&] { return runner.seen.size() == 2; }));
  ASSERT_TRUE(relay.wait_for([&] { return texts().size() == 1; }));
  clock.advance(20s);  // not more than 20 s: no ping yet
  // Three default read turns of 50 ms, enough for the loop to look at the clock and wrongly send a
  // ping if exactly 20 s were sufficient.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(texts().size(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(relay.wait_for([&] { return texts().size() == 2; }));
  EXPECT_EQ(texts()[1], "ping");
  // The clock stands at 42 s: 21 s after the last ping, so a second one is due, but still within
  // the 50 s of silence that are allowed.
  clock.advance(21s);
  ASSERT_TRUE(relay.wait_for([&] { return texts().size() == 3; }));
  EXPECT_TRUE(is_connected(runner.link));
  // The loss is noticed at 52 s and the first back-off of 1 s follows, which puts the second
  // attempt at 53 s.
  clock.advance(10s);  // 52 s without a word from the room
  ASSERT_TRUE(relay.wait_for([&] { return relay.connections() == 2; }));
  EXPECT_THAT(lines_starting(log, "lost the guests' room: "), ElementsAre("lost the guests' room: the room has gone quiet"));
  std::lock_guard lock(mutex);
  // The connection lasted more than 10 s, so the back-off started over at 1 s.
  EXPECT_THAT(at, ElementsAre(std::chrono::seconds(0), std::chrono::seconds(53)));
}

TEST_F(LinkThread, ARoomThatAnswersPingsStaysConnected) {
  ManualClock clock;
  LinkOptions options;
  options.clock = &clock;
  relay.set_greeting({R"({"type":"drop","guest":1,"wish":1})"});  // see the test above
  LinkRunner runner(config(relay), options);
  ASSERT_TRUE(runner.wait_for([&] { return runner.seen.size() == 2; }));
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  for (std::size_t i = 1; i <= 5; ++i) {
    clock.advance(21s);
    ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1 + i; }));
    // Longer than one read turn of 50 ms, so the pong is read while the clock stands still and the
    // silence is counted afresh. Were pongs not counted as a sign of life, the third step would
    // reach 63 s and lose the connection.
    std::this_thread::sleep_for(60ms);  // the pong comes back
  }
  EXPECT_TRUE(is_connected(runner.link));
  EXPECT_EQ(relay.connections(), 1);
  runner.pump();
  EXPECT_EQ(runner.seen.size(), 2u);  // the pongs reach nobody
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LinkThread, ShortConnectionsKeepGrowingTheBackoff) {
  ManualClock clock;
  const MonoTime start = clock.now();
  std::mutex mutex;
  std::vector<std::chrono::seconds> at;
  relay.on_upgrade([&] {
    std::lock_guard lock(mutex);
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
  });
  LinkOptions options;
  options.clock = &clock;
  const LinkConfig c = config(relay);
  // The manual clock does not move while a connection is up, so each one lasts 0 s by the link's
  // reckoning. That is below the 10 s needed to start over, and the waits grow just as they do
  // after refusals.
  relay.close_on(c.hello, 1000);  // every connection ends at once, quietly
  LinkRunner runner(c, options);
  ASSERT_TRUE(relay.wait_for(
      [&] {
        std::lock_guard lock(mutex);
        return at.size() >= 7;
      },
      10s));
  {
    std::lock_guard lock(mutex);
    using S = std::chrono::seconds;
    EXPECT_THAT(std::vector<S>(at.begin(), at.begin() + 7), ElementsAre(S(0), S(1), S(3), S(7), S(15), S(31), S(61)));
  }
  ASSERT_TRUE(runner.wait_for([&] { return runner.count(is_again) >= 6; }));
  EXPECT_TRUE(log.lines().empty()) << "a Close frame with 1000 is a quiet end";
}

TEST_F(LinkThread, CloseCode4000EndsWithOverAndNoFurtherAttempt) {
  LinkRunner runner(config(relay), fast());
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  relay.send_text(R"({"type":"leave","guest":2,"entry":5})");
  // Code 4000 means that the room is over, unlike 1000 above, after which the link reconnects. The
  // Leave sent just before it must still arrive, and ahead of `Over`.
  relay.close(4000);
  ASSERT_TRUE(runner.join());
  runner.pump();
  EXPECT_THAT(runner.seen, ElementsAre(FromRoom{FromRoom::Again{}}, FromRoom{FromRoom::Leave{2, 5}}, FromRoom{FromRoom::Over{}}));
  EXPECT_FALSE(is_connected(runner.link));
  EXPECT_EQ(relay.upgrade_requests(), 1);

  close_link(std::move(runner.link), "too late");  // the thread is gone: nothing is ever sent
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(relay.all_texts().size(), 1u);
}

TEST_F(LinkThread, OddTextsAreLoggedAndOversizeMessagesLoseTheConnection) {
  LinkRunner runner(config(relay), fast());
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  relay.send_text("not json");
  // This is the largest size that is still accepted. Blanks are not valid JSON, so it gives one
  // odd line; together with the first text that makes the two expected below, as the binary
  // message leaves none.
  relay.send_text(std::string(262'144, ' '));
  relay.send_binary("bytes are ignored");
  relay.send_text(R"({"type":"drop","guest":1,"wish":2})");
  ASSERT_TRUE(runner.wait_for([&] { return runner.seen.size() == 2; }));
  EXPECT_EQ(runner.seen[1], (FromRoom{FromRoom::Drop{1, 2}}));
  const auto odd = lines_starting(log, "the room said something odd: ");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_THAT(odd[0], HasSubstr("line 1 column"));
  EXPECT_EQ(relay.connections(), 1);

  // One byte over the limit. The connection is given up, and the second `Again` shows that the
  // link came back by itself.
  relay.send_text(std::string(262'145, ' '));
  ASSERT_TRUE(runner.wait_for([&] { return runner.count(is_again) == 2; }));
  ASSERT_EQ(lines_starting(log, "lost the guests' room: ").size(), 1u);
  EXPECT_TRUE(is_connected(runner.link));
}

TEST_F(LinkThread, FarewellComesAfterQueuedTextsAndIsRepeatedAcrossAReconnect) {
  LinkRunner runner(config(relay), fast());
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));
  send_text(runner.link, "last state");
  send_text(runner.link, "last lyrics");
  close_link(std::move(runner.link), "bye");
  // The room does not close after the first farewell: the link waits, leaves quietly,
  // reconnects and says hello and goodbye again; this time the room closes.
  ASSERT_TRUE(relay.wait_for([&] { return relay.connection_records().size() == 1 && relay.connection_records()[0].texts.size() == 4; }));
  // Set only once the first "bye" has arrived, so that one goes unanswered. It has to be in place
  // before the 300 ms farewell wait and the reconnect are over.
  relay.close_on("bye", 1000);
  ASSERT_TRUE(runner.join());
  const auto records = relay.connection_records();
  ASSERT_EQ(records.size(), 2u);
  const std::string hello = config(relay).hello;
  EXPECT_THAT(records[0].texts, ElementsAre(hello, "last state", "last lyrics", "bye"));
  EXPECT_FALSE(records[0].close_frame) << "a farewell that was not answered ends without a Close frame";
  // The two queued texts were sent on the first connection and are not repeated; only the hello
  // and the farewell are.
  EXPECT_THAT(records[1].texts, ElementsAre(hello, "bye"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LinkThread, FarewellToAnUnreachableRoomIsGivenUpAfter120Seconds) {
  ManualClock clock;
  const MonoTime start = clock.now();
  relay.stop_listening();
  LinkOptions options;
  options.clock = &clock;
  LinkRunner runner(config(relay), options, "bye");
  ASSERT_TRUE(runner.join(10s));
  // Attempts at 0, 1, 3, 7, 15, 31, 61 and 91 s; the first look that finds more than
  // 120 s gone, one back-off step past 120 s, ends the thread.
  EXPECT_EQ(lines_starting(log, "could not reach the guests' room: nobody answers").size(), 8u);
  // After the attempt at 91 s, 580 steps of 50 ms reach 120 s exactly, which is not yet more than
  // the limit. The next step is, and it ends the thread in the middle of a 30 s wait.
  EXPECT_EQ(clock.now() - start, 120s + 50ms);
}

TEST_F(LinkThread, FarewellWaitsForTheRoomToComeBack) {
  relay.stall(true);
  const LinkConfig c = config(relay);
  relay.close_on("bye", 1000);
  LinkRunner runner(c, fast(), "bye");
  // Two failed attempts show that a pending farewell survives failures and goes on retrying.
  // Neither counts as a connection, so the relay has one record at the end.
  ASSERT_TRUE(relay.wait_for([&] { return lines_starting(log, "could not reach the guests' room: ").size() >= 2; }));
  relay.stall(false);
  ASSERT_TRUE(runner.join());
  ASSERT_EQ(relay.connection_records().size(), 1u);
  EXPECT_THAT(relay.connection_records()[0].texts, ElementsAre(c.hello, "bye"));
}

// The same road at every normal time, on the real clock: it stays short because the
// room answers at once.
TEST_F(LinkThread, AWholeVisitAtTheDefaultTimings) {
  const LinkConfig c = config(relay);
  relay.set_greeting({R"({"type":"guests","guests":[{"id":1,"name":"Ann","here":true}]})"});
  relay.close_on("bye", 1000);
  LinkRunner runner(c, LinkOptions{});
  ASSERT_TRUE(runner.wait_for([&] { return runner.seen.size() == 2; }));
  EXPECT_EQ(runner.seen[1], (FromRoom{FromRoom::Guests{{Guest{1, "Ann", true}}}}));
  send_text(runner.link, "state");
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 2; }));
  const auto asked = std::chrono::steady_clock::now();
  close_link(std::move(runner.link), "bye");
  ASSERT_TRUE(runner.join());
  // Far below the 10 s farewell wait: the link must leave as soon as the room's Close arrives and
  // not sit the wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_THAT(relay.all_texts(), ElementsAre(c.hello, "state", "bye"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LinkThread, ConnectsOverTlsWithTheGivenTrust) {
  testing::TempDir dir;
  auto cert = testing::make_test_certificate(dir.path(), "DNS:localhost,IP:127.0.0.1");
  if (!cert.ok()) GTEST_SKIP() << cert.error().text();
  RelayOptions options;
  options.tls = testing::RelayTls{cert->cert_file, cert->key_file};
  FakeRelay secure(options);
  ASSERT_EQ(secure.link_url().rfind("wss://", 0), 0u);
  {
    // The inner scope joins this thread before the trusting runner starts, so the two never knock
    // at the relay together.
    LinkRunner untrusted(config(secure), fast());  // the system's roots do not know the test certificate
    ASSERT_TRUE(untrusted.wait_for([&] { return !lines_starting(log, "could not reach the guests' room: the secure").empty(); }));
    EXPECT_FALSE(is_connected(untrusted.link));
  }
  LinkOptions trusting = fast();
  trusting.ca_file = cert->cert_file;
  LinkRunner runner(config(secure), trusting);
  ASSERT_TRUE(runner.wait_for([&] { return is_connected(runner.link); }));
  ASSERT_TRUE(secure.wait_for([&] { return secure.all_texts().size() == 1; }));
}

TEST_F(LinkThread, ConnectsOverTheIpv6Loopback) {
  RelayOptions options;
  options.host = "::1";
  FakeRelay six(options);
  LinkRunner runner(config(six), fast());
  ASSERT_TRUE(runner.wait_for([&] { return is_connected(runner.link); }));
  ASSERT_TRUE(six.wait_for([&] { return six.all_texts().size() == 1; }));
}

TEST_F(LinkThread, TheKeyAppearsInNoLogLineOrError) {
  const std::string key = "5f1e0c6a9b8d7e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f";
  // The relay expects another key at first, so the early attempts are refused and logged. Once it
  // learns the right one, the same link goes on to the failures of an open connection.
  relay.set_key("another-key");
  {
    LinkRunner runner(config(relay, key), fast());
    ASSERT_TRUE(runner.wait_for([&] { return key_rejected(runner.link); }));
    relay.set_key(key);
    ASSERT_TRUE(runner.wait_for([&] { return is_connected(runner.link); }));
    relay.send_text("odd");
    relay.send_text(std::string(300'000, 'x'));
    ASSERT_TRUE(runner.wait_for([&] { return runner.count(is_again) == 2; }));
    // The stall has to come before the drop. The other way round, the link could reconnect before
    // the relay stalls, and the timeout awaited below might not happen.
    relay.stall(true);
    relay.drop();
    ASSERT_TRUE(runner.wait_for([&] { return !lines_starting(log, "could not reach the guests' room: the room took").empty(); }));
  }
  {
    // A line break cannot be part of a header value, so this attempt fails over the key itself.
    // Its message is the likeliest to quote the key and must not.
    LinkRunner bad(config(relay, key + "\r\nX-Evil: 1"), fast());
    ASSERT_TRUE(bad.wait_for([&] { return !lines_starting(log, "could not reach the guests' room: the host key").empty(); }));
  }
  // The room's HTTP calls on the same relay, failing every way they can.
  relay.stall(false);
  std::vector<std::string> errors;
  RoomAgent agent = room_agent();
  agent.timeout = 300ms;
  const std::string base = relay.base_url();
  const RoomAddress room{base, "ROOM", key};
  relay.answer("GET /api/room/ROOM/photos", testing::RelayHttpAnswer{200, "{}"});
  relay.answer("GET /api/room/ROOM/photos/1", testing::RelayHttpAnswer{200, std::string(2'000'001, 'x')});
  relay.answer("POST /api/room/ROOM/close", testing::RelayHttpAnswer{403, ""});
  // Each call here has to fail, since `error()` is read without asking `ok()` first. The causes
  // differ: an answer without the photos, a body of 2,000,001 bytes, a photo with no answer set
  // up, status 403, a key with a line break and, last, a stalled relay that outlasts the 300 ms
  // timeout.
  errors.push_back(room_photos(agent, room).error().text());
  errors.push_back(room_photo(agent, room, 1).error().text());
  errors.push_back(room_photo(agent, room, 2).error().text());
  errors.push_back(close_room(agent, room, json::Value::object()).error().text());
  errors.push_back(room_photos(agent, RoomAddress{base, "ROOM", key + "\n"}).error().text());
  relay.stall(true);
  errors.push_back(room_photos(agent, room).error().text());

  const auto lines = log.lines();
  // Guards the search that follows: with few or no lines captured it would pass without having
  // checked anything. The test for empty error texts serves the same purpose.
  EXPECT_GE(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line.find(key), std::string::npos) << line;
  for (const auto& error : errors) {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(key), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace lvx
