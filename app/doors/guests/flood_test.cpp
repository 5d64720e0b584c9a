// A prankster's flood over the real room link and a fake relay: the guests who search,
// wish or join at the same time are still heard and answered.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/doors/guests/guests.h"
#include "app/host/view.h"
#include "app/rooms/rooms.h"
#include "app/wishes/wishes.h"
#include "guests/key.h"
#include "tests/support/doors/doors_rig.h"
#include "tests/support/relay/fake_relay.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::DoorsRig;
using testing::FakeRelay;

// The asks answered to one guest, and how.
struct Answers {
  std::set<std::uint64_t> busy;
  std::set<std::uint64_t> other;
};

Answers answers_to(const FakeRelay& relay, std::uint32_t guest) {
  Answers out;
  const std::string who = "\"guest\":" + std::to_string(guest) + ",";
  for (const std::string& text : relay.all_texts()) {
    if (text.find("\"type\":\"answer\"") == std::string::npos || text.find(who) == std::string::npos) continue;
    const auto at = text.find("\"ask\":") + 6;
    const std::uint64_t ask = std::stoull(text.substr(at));
    (text.find("\"busy\"") != std::string::npos ? out.busy : out.other).insert(ask);
  }
  return out;
}

TEST(Flood, TenThousandReactionsCrowdOutNoSearchWishOrGuestList) {
  FakeRelay relay;
  DoorsRig rig;
  rig.rig.open_doors = [&](const std::filesystem::path& data) -> std::unique_ptr<DoorsPart> {
    DoorsDeps deps = rig.deps();
    deps.start_link = [&](LinkConfig config) {
      config.url = relay.link_url();
      return start_link(std::move(config));
    };
    return open_doors_with_housekeeping(data, std::move(deps));
  };
  rig.start();
  rig.store_key();
  relay.set_key(*load_host_key(rig.rig.sim.secrets).value());
  Host& host = *rig.host;
  ASSERT_EQ(open_doors(host, "Flood", {}), std::nullopt);
  ASSERT_TRUE(relay.wait_for([&] { return relay.all_texts().size() == 1; }));  // the hello
  remember_found_songs(host, {Wish{"spotify:track:a", "A", "B", 1, LyricsState::Synced, false}});

  for (int i = 0; i < 10'000; ++i) relay.send_text(R"({"type":"react","kind":"clap"})");
  for (int ask = 1; ask <= 1000; ++ask)
    relay.send_text(R"({"type":"search","guest":2,"ask":)" + std::to_string(ask) + R"(,"words":"song"})");
  relay.send_text(R"({"type":"wish","guest":3,"name":"Cy","ask":7,"uri":"spotify:track:a"})");
  relay.send_text(R"({"type":"guests","guests":[{"id":3,"name":"Cy","here":true}]})");

  // The reaction relay's passes, each once the link has had time to send what it queued.
  View view;
  std::uint64_t reactions = 0;
  const auto settled = [&] {
    for (std::size_t before = relay.all_texts().size();;) {
      std::this_thread::sleep_for(150ms);
      const std::size_t after = relay.all_texts().size();
      if (after == before) return;
      before = after;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const RoomReactions got = guest_message(host, [&](Host&) { return view; });
    reactions += got.count;
    EXPECT_LE(got.latest.size(), kLatestReactions);
    settled();
    const Answers searched = answers_to(relay, 2);
    const bool done = searched.busy.size() + rig.doors().searches.waiting() == 1000 && reactions == 10'000 &&
                      !answers_to(relay, 3).other.empty() && rig.doors().guests_here() == 1;
    if (done || std::chrono::steady_clock::now() > deadline) break;
  }

  // The worker holds twelve searches; every other one was answered "busy", none twice.
  const Answers searched = answers_to(relay, 2);
  EXPECT_EQ(rig.doors().searches.waiting(), 12u);
  EXPECT_EQ(searched.busy.size(), 988u);
  EXPECT_TRUE(searched.other.empty());
  EXPECT_EQ(answers_to(relay, 3).other, std::set<std::uint64_t>{7});  // the wish was taken
  EXPECT_EQ(rig.doors().guests_here(), 1u);
  EXPECT_EQ(reactions, 10'000u);
  close_doors(host);
}

}  // namespace
}  // namespace lvx
