#pragma once
// The room link: one WebSocket to a party's room on the guest relay, kept by a detached
// thread of its own that connects, reconnects with back-off, keeps the connection alive
// and says goodbye. The party host holds the `Link` handle; the handle never touches the
// network and never waits for it.
//
// Threads: the handle may be used from any thread, one call at a time (the party host
// serialises its use under its guests lock). All socket work happens on the link thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "guests/messages.h"

namespace lvx {

struct LinkConfig {
  std::string url;    // ws:// or wss:// address of the room's host endpoint
  std::string key;    // the host key, sent as a bearer credential with every attempt
  std::string hello;  // sent as the first text after every connect; not looked into
};

// Every time the link keeps, with its normal values. Tests shorten them.
struct LinkTimings {
  Millis connect{10'000};          // TCP connect, per resolved address
  Millis handshake{10'000};        // socket reads and writes during the upgrade
  Millis write{10'000};            // each send once the connection is up
  Millis read_turn{50};            // how long one read waits; the loop's heartbeat
  Millis ping_every{20'000};       // the text "ping" when more than this has passed
  Millis silence{50'000};          // the connection is lost after more than this unheard
  Millis farewell_wait{10'000};    // wait for the room's Close after the farewell
  Millis farewell_limit{120'000};  // the farewell is given up after more than this
  Millis backoff_first{1'000};
  Millis backoff_max{30'000};
  Millis backoff_reset_after{10'000};  // a connection that lasted longer starts over at the first
  Millis backoff_step{50};             // the back-off wait looks at stop and the farewell this often
};

struct LinkOptions {
  LinkTimings timings;
  // Waits and timestamps of the loop; the read turn itself is real time. Null: the system clock.
  Clock* clock = nullptr;
  // Trust only these certificates for wss instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;
  // The most room messages waiting for the host, by count and by the size of their texts;
  // beyond either, a new message from the room is dropped (see `LinkPeer::deliver`). One
  // kind of message may take at most a quarter of either, so a flood of one kind leaves
  // room for the others.
  std::size_t max_waiting_messages = 4096;
  std::size_t max_waiting_bytes = 16u * 1024 * 1024;
};

// The guests' reactions since they were last taken. They are counted, not queued: the
// applause needs their number and the stage shows the latest few, so a flood of them
// takes no room from the other messages.
inline constexpr std::size_t kLatestReactions = 8;
struct RoomReactions {
  std::uint64_t count = 0;
  std::vector<ReactionKind> latest;  // at most kLatestReactions, oldest first

  friend bool operator==(const RoomReactions&, const RoomReactions&) = default;
};

// A guest's search or wish that found no room among the waiting messages: the guest waits
// for an answer all the same, and the host gives it ("busy").
struct Unanswered {
  std::uint32_t guest = 0;
  std::uint64_t ask = 0;

  friend bool operator==(const Unanswered&, const Unanswered&) = default;
};

// The error payload of an attempt that the room answered with HTTP status 403.
struct KeyRejected {};
inline constexpr std::string_view kKeyRejectedText = "the room does not know this computer's key";

// The most texts that wait for the room.
inline constexpr std::size_t kMaxOutgoing = 200;

struct LinkState;
struct LinkChannel;

// The party host's handle of one room link. Not copyable; dropping it is `release_link`.
class Link {
 public:
  Link() = default;  // an empty handle: connected never, every text dropped, no messages
  ~Link();
  Link(Link&& other) noexcept;
  Link& operator=(Link&& other) noexcept;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  friend struct LinkAccess;
  std::shared_ptr<LinkState> state_;
  std::shared_ptr<LinkChannel> channel_;
};

// Starts the link's thread and returns at once; the connection is made in the background.
Link start_link(LinkConfig config, LinkOptions options = {});

// Queues a text for the room; dropped without notice unless connected with fewer than 200 waiting.
void send_text(const Link& link, std::string text);
// The oldest message delivered by the thread, without waiting.
std::optional<FromRoom> next_event(Link& link);
// The same, but a search or wish (which the host answers) only while `answers` is above
// zero, counting it down; otherwise it stays first in line and nothing is returned.
std::optional<FromRoom> next_event(Link& link, std::size_t& answers);
// The reactions counted since the last call, leaving none.
RoomReactions take_reactions(Link& link);
// Up to `limit` searches and wishes that found no room, oldest first.
std::vector<Unanswered> take_unanswered(Link& link, std::size_t limit);
bool is_connected(const Link& link);
// The most recent failed attempt was refused for the key.
bool key_rejected(const Link& link);
// Records the farewell and gives the handle up; the thread says goodbye alone.
void close_link(Link link, std::string farewell);
// Gives the handle up without a farewell: the thread stops unless one is pending.
void release_link(Link link);

// The far side of a handle: what the link thread does to it. The real thread uses it, and
// so can a fake room in the party host's tests, so the host cannot tell them apart.
// Used from one thread.
class LinkPeer {
 public:
  LinkPeer() = default;
  ~LinkPeer();  // the channel's sending end goes: `next_event` then yields what is left
  LinkPeer(LinkPeer&& other) noexcept = default;
  LinkPeer& operator=(LinkPeer&& other) noexcept;
  LinkPeer(const LinkPeer&) = delete;
  LinkPeer& operator=(const LinkPeer&) = delete;

  struct Farewell {
    std::string text;
    MonoTime requested_at;
  };

  // Hands a message to the handle. `size` is the length of the text it came from. A
  // reaction is counted. Any other message is queued unless the waiting messages, or
  // those of its kind, are at their limit: then it is dropped and false returned, and a
  // dropped search or wish is kept as unanswered (as many as messages may wait). `Again`
  // and `Over`, which the link makes itself, always go through. Ignored (true) once the
  // handle is gone.
  bool deliver(FromRoom message, std::size_t size = 0);
  void set_connected(bool connected);
  void set_key_rejected(bool rejected);
  // Every waiting text, oldest first, leaving the queue empty.
  std::deque<std::string> take_outgoing();
  bool stop_requested() const;
  std::optional<Farewell> farewell() const;
  // Whether the handle still exists.
  bool handle_alive() const;

 private:
  friend struct LinkAccess;
  std::shared_ptr<LinkState> state_;
  std::shared_ptr<LinkChannel> channel_;
};

struct LinkPair {
  Link link;
  LinkPeer peer;
};
// A handle and its far side, with no thread behind them.
LinkPair open_link_pair(LinkOptions options = {});

// The body of the link thread: returns when the link has ended. `start_link` runs it on a
// detached thread.
void run_link(LinkConfig config, LinkPeer peer, LinkOptions options);

}  // namespace lvx
