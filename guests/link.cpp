/*
 * Keeps a WebSocket connection to the guests' room on a detached thread, while the host works
 * through a handle that never waits for the network. The handle and the thread's LinkPeer share
 * two objects: LinkState carries flags, outgoing texts and the farewell, and LinkChannel carries
 * decoded messages back to the host. The thread connects, serves the connection until it ends,
 * waits for a growing time and tries again. Dropping the handle asks the thread to stop, whereas
 * close_link leaves a farewell that the thread still tries to send within a time limit. The thread
 * polls for both, so it may outlive the handle for a while.
 */
#include "guests/link.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "common/log.h"
#include "guests/websocket.h"

namespace lvx {

struct LinkState {
  explicit LinkState(Clock& c) : clock(c) {}

  // Held by reference: a clock given in the options must outlive the detached thread, not just the
  // handle.
  Clock& clock;
  std::mutex farewell_mutex;
  std::optional<LinkPeer::Farewell> farewell;  // guarded by farewell_mutex
  std::mutex outgoing_mutex;
  // Holds at most kMaxOutgoing texts. What a lost connection leaves here is thrown away when the
  // next one opens.
  std::deque<std::string> outgoing;  // guarded by outgoing_mutex
  std::atomic<bool> connected{false};
  std::atomic<bool> key_rejected{false};
  std::atomic<bool> stop{false};
};

// The room's messages on their way to the handle. Bounded: a relay that sends faster
// than the host reads must not grow the program's memory without end, and bounded per
// kind, so that a flood of one kind leaves room for the others.
struct LinkChannel {
  static constexpr std::size_t kKinds = std::variant_size_v<FromRoom::Value>;
  static constexpr std::size_t kKindShare = 4;  // one kind may take a quarter of the room

  std::mutex mutex;
  std::deque<FromRoom> queue;       // guarded by mutex
  std::deque<std::size_t> sizes;    // beside queue
  std::size_t bytes = 0;            // the sum of sizes
  // Indexed by the variant index of a message's value, like kind_bytes. Over all kinds the two add
  // up to queue.size() and bytes, so whatever changes the queue must change them too.
  std::array<std::size_t, kKinds> kind_count{};
  std::array<std::size_t, kKinds> kind_bytes{};
  RoomReactions reactions;             // guarded by mutex
  // Guest and ask of the searches and wishes that were refused for want of room; never more than
  // max_count of them.
  std::deque<Unanswered> unanswered;   // guarded by mutex
  bool receiver_alive = true;       // guarded by mutex
  // Both limits are set in make_pair before the channel is shared and do not change afterwards.
  std::size_t max_count = 0;
  std::size_t max_bytes = 0;

  void clear() {
    queue.clear();
    sizes.clear();
    bytes = 0;
    kind_count.fill(0);
    kind_bytes.fill(0);
    reactions = {};
    unanswered.clear();
  }

  // Takes the front message; the caller holds the lock and knows there is one.
  FromRoom pop() {
    FromRoom out = std::move(queue.front());
    // The size subtracted below is the one deliver noted, not a new measurement, so the sums come
    // back to exactly zero when the queue is empty.
    const std::size_t kind = out.value.index();
    queue.pop_front();
    bytes -= sizes.front();
    kind_bytes[kind] -= sizes.front();
    --kind_count[kind];
    sizes.pop_front();
    return out;
  }
};

// The kinds that next_event charges against the caller's budget of answers. deliver notes the same
// two kinds when it has to refuse them, so a new kind that needs an answer belongs in both places.
bool needs_answer(const FromRoom& message) { return message.is<FromRoom::Search>() || message.is<FromRoom::Wish>(); }

struct LinkAccess {
  static LinkState* state(const Link& link) { return link.state_.get(); }
  static LinkChannel* channel(const Link& link) { return link.channel_.get(); }

  // What happens whenever a handle goes away: stop the thread unless a farewell is
  // pending, and let go of the receiving end.
  static void release(Link& link) {
    // An empty pointer means the handle was moved from or already released, so releasing twice
    // does nothing, as when the destructor runs after close_link.
    if (link.state_) {
      {
        std::lock_guard lock(link.state_->farewell_mutex);
        if (!link.state_->farewell) link.state_->stop.store(true);
      }
      link.state_.reset();
    }
    if (link.channel_) {
      std::lock_guard lock(link.channel_->mutex);
      link.channel_->receiver_alive = false;
      link.channel_->clear();
      link.channel_.reset();
    }
  }

  static LinkPair make_pair(const LinkOptions& options) {
    Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
    auto state = std::make_shared<LinkState>(clock);
    auto channel = std::make_shared<LinkChannel>();
    // A limit of 0 is raised to 1, so the count alone can never shut out every message.
    channel->max_count = std::max<std::size_t>(options.max_waiting_messages, 1);
    channel->max_bytes = options.max_waiting_bytes;
    LinkPair pair;
    pair.link.state_ = state;
    pair.link.channel_ = channel;
    pair.peer.state_ = std::move(state);
    pair.peer.channel_ = std::move(channel);
    return pair;
  }
};

// ---- the handle ----

Link::~Link() { LinkAccess::release(*this); }

Link::Link(Link&& other) noexcept : state_(std::move(other.state_)), channel_(std::move(other.channel_)) {}

Link& Link::operator=(Link&& other) noexcept {
  if (this != &other) {
    // The link held until now is let go as if destroyed, so its thread is told to stop unless a
    // farewell is pending.
    LinkAccess::release(*this);
    state_ = std::move(other.state_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

// The text is dropped without a word when the handle is empty, the room is not connected or the
// queue is full. Even an accepted text may be lost with its connection.
void send_text(const Link& link, std::string text) {
  LinkState* state = LinkAccess::state(link);
  if (state == nullptr) return;
  std::lock_guard lock(state->outgoing_mutex);
  if (state->connected.load() && state->outgoing.size() < kMaxOutgoing) state->outgoing.push_back(std::move(text));
}

std::optional<FromRoom> next_event(Link& link) {
  LinkChannel* channel = LinkAccess::channel(link);
  if (channel == nullptr) return std::nullopt;
  std::lock_guard lock(channel->mutex);
  if (channel->queue.empty()) return std::nullopt;
  return channel->pop();
}

// Like the call above, but a search or wish costs one of `answers`. With none left, such a message
// stays at the front and holds back everything behind it, which keeps the order: with one answer
// and a queue of a search and a wish, the first call returns the search and the second returns
// nothing. An empty result therefore does not mean an empty queue.
std::optional<FromRoom> next_event(Link& link, std::size_t& answers) {
  LinkChannel* channel = LinkAccess::channel(link);
  if (channel == nullptr) return std::nullopt;
  std::lock_guard lock(channel->mutex);
  if (channel->queue.empty()) return std::nullopt;
  if (needs_answer(channel->queue.front())) {
    if (answers == 0) return std::nullopt;
    --answers;
  }
  return channel->pop();
}

RoomReactions take_reactions(Link& link) {
  LinkChannel* channel = LinkAccess::channel(link);
  if (channel == nullptr) return {};
  std::lock_guard lock(channel->mutex);
  // Count and latest kinds are taken together under the lock, so each reaction shows up in one
  // take only.
  return std::exchange(channel->reactions, RoomReactions{});
}

std::vector<Unanswered> take_unanswered(Link& link, std::size_t limit) {
  std::vector<Unanswered> out;
  LinkChannel* channel = LinkAccess::channel(link);
  if (channel == nullptr) return out;
  std::lock_guard lock(channel->mutex);
  // Oldest first; what exceeds the limit waits for the next call.
  while (out.size() < limit && !channel->unanswered.empty()) {
    out.push_back(channel->unanswered.front());
    channel->unanswered.pop_front();
  }
  return out;
}

bool is_connected(const Link& link) {
  LinkState* state = LinkAccess::state(link);
  return state != nullptr && state->connected.load();
}

bool key_rejected(const Link& link) {
  LinkState* state = LinkAccess::state(link);
  return state != nullptr && state->key_rejected.load();
}

void close_link(Link link, std::string farewell) {
  if (LinkState* state = LinkAccess::state(link)) {
    std::lock_guard lock(state->farewell_mutex);
    // Must be set before the release below, which would otherwise find no farewell and tell the
    // thread to stop. The instant noted here starts the farewell_limit, even if the room is
    // offline.
    state->farewell = LinkPeer::Farewell{std::move(farewell), state->clock.now()};
  }
  LinkAccess::release(link);
}

void release_link(Link link) { LinkAccess::release(link); }

LinkPair open_link_pair(LinkOptions options) { return LinkAccess::make_pair(options); }

// ---- the far side ----

LinkPeer::~LinkPeer() {
  // However the thread ends, by an exception too, is_connected turns false with the peer. A
  // moved-from peer has no state and changes nothing.
  if (state_) state_->connected.store(false);
}

LinkPeer& LinkPeer::operator=(LinkPeer&& other) noexcept {
  if (this != &other) {
    if (state_) state_->connected.store(false);
    state_ = std::move(other.state_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

// False means only that there was no room for the message. With the handle gone the answer is
// true, since nobody is left to miss it and it should not be reported as dropped.
bool LinkPeer::deliver(FromRoom message, std::size_t size) {
  if (!channel_) return true;
  std::lock_guard lock(channel_->mutex);
  LinkChannel& c = *channel_;
  if (!c.receiver_alive) return true;
  if (const auto* react = message.get<FromRoom::React>()) {
    // Reactions never enter the queue: a count that stops at its maximum and the last
    // kLatestReactions kinds stand for them, so a flood of them takes a fixed amount of memory.
    if (c.reactions.count < UINT64_MAX) ++c.reactions.count;
    if (c.reactions.latest.size() == kLatestReactions) c.reactions.latest.erase(c.reactions.latest.begin());
    c.reactions.latest.push_back(react->kind);
    return true;
  }
  const std::size_t kind = message.value.index();
  // run_connection delivers these two itself, for a new connection and for the end of the room.
  // They pass the limits and weigh nothing, so a full queue cannot hide them from the host.
  const bool own = message.is<FromRoom::Again>() || message.is<FromRoom::Over>();
  if (own) size = 0;
  // With limits of 100 messages and 1000 bytes, one kind may hold 25 messages and 250 bytes, so a
  // text of 300 bytes is refused even by an empty queue. A limit of 3 messages would give a share
  // of 0, which is raised to 1.
  const std::size_t kind_max_count = std::max<std::size_t>(c.max_count / LinkChannel::kKindShare, 1);
  const std::size_t kind_max_bytes = c.max_bytes / LinkChannel::kKindShare;
  const bool full = c.queue.size() >= c.max_count || c.bytes + size > c.max_bytes ||
                    c.kind_count[kind] >= kind_max_count || c.kind_bytes[kind] + size > kind_max_bytes;
  if (!own && full) {
    if (c.unanswered.size() < c.max_count) {
      if (const auto* search = message.get<FromRoom::Search>()) c.unanswered.push_back({search->guest, search->ask});
      if (const auto* wish = message.get<FromRoom::Wish>()) c.unanswered.push_back({wish->guest, wish->ask});
    }
    return false;
  }
  c.queue.push_back(std::move(message));
  c.sizes.push_back(size);
  c.bytes += size;
  ++c.kind_count[kind];
  c.kind_bytes[kind] += size;
  return true;
}

void LinkPeer::set_connected(bool connected) {
  if (state_) state_->connected.store(connected);
}

void LinkPeer::set_key_rejected(bool rejected) {
  if (state_) state_->key_rejected.store(rejected);
}

std::deque<std::string> LinkPeer::take_outgoing() {
  std::deque<std::string> out;
  if (!state_) return out;
  std::lock_guard lock(state_->outgoing_mutex);
  // The whole queue is swapped out under the lock and sent afterwards without it, so send_text
  // never waits for the network.
  out.swap(state_->outgoing);
  return out;
}

bool LinkPeer::stop_requested() const { return !state_ || state_->stop.load(); }

std::optional<LinkPeer::Farewell> LinkPeer::farewell() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->farewell_mutex);
  return state_->farewell;
}

bool LinkPeer::handle_alive() const {
  if (!channel_) return false;
  std::lock_guard lock(channel_->mutex);
  return channel_->receiver_alive;
}

// ---- the thread ----

namespace {

// Visible ASCII, blank, tab and bytes of UTF-8: what a header value may carry.
bool fits_in_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, the bytes of UTF-8 beyond ASCII would be negative and fail the
    // comparison with 0x20. Line ends are refused, so a value cannot run on into another header
    // line.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

class LinkRun {
 public:
  LinkRun(LinkConfig config, LinkPeer peer, const LinkOptions& options)
      : config_(std::move(config)),
        peer_(std::move(peer)),
        options_(options),
        clock_(options.clock != nullptr ? *options.clock : system_clock()),
        t_(options_.timings),
        backoff_(t_.backoff_first) {}

  void run() {
    for (;;) {
      // A pending farewell does not end the loop: the thread goes on connecting to deliver it
      // until farewell_limit has passed.
      if (farewell_given_up() || peer_.stop_requested()) return;
      auto connection = attempt();
      if (!connection.ok()) {
        // Any other failure clears the flag again, so it speaks of the latest attempt only.
        peer_.set_key_rejected(connection.error().payload<KeyRejected>() != nullptr);
        log_failure("could not reach the guests' room", connection.error());
      } else if (run_connection(*connection.value()) == After::end) {
        return;
      }
      wait_out_backoff();
      // With a first wait of 1 s and a maximum of 30 s, the waits are 1, 2, 4, 8, 16, 30 and 30 s.
      backoff_ = std::min(backoff_ * 2, t_.backoff_max);
    }
  }

 private:
  enum class After { end, backoff };

  bool farewell_given_up() const {
    const auto farewell = peer_.farewell();
    return farewell && clock_.now() - farewell->requested_at > t_.farewell_limit;
  }

  void wait_out_backoff() {
    const MonoTime deadline = clock_.now() + backoff_;
    while (clock_.now() < deadline) {
      if (farewell_given_up() || peer_.stop_requested()) return;
      // Sleeping in short steps lets a stop cut the wait short. With 250 ms to go and steps of 100
      // ms, the sleeps are about 100, 100 and 50 ms.
      clock_.sleep_for(std::min<std::chrono::nanoseconds>(t_.backoff_step, deadline - clock_.now()));
    }
  }

  Result<std::unique_ptr<WsConnection>> attempt() {
    LVX_TRY_ASSIGN(WsAddress address, parse_ws_url(config_.url));
    // The error never repeats the key.
    if (!fits_in_header(config_.key)) return Error("the host key cannot go in a request header");
    WsSettings settings;
    settings.connect_timeout = t_.connect;
    settings.handshake_timeout = t_.handshake;
    settings.write_timeout = t_.write;
    settings.ca_file = options_.ca_file;
    auto opened = WsConnection::open(address, "Bearer " + config_.key, settings);
    if (opened.ok()) return opened;
    const Error& error = opened.error();
    if (const auto* failure = error.payload<WsOpenFailure>()) {
      using Kind = WsOpenFailure::Kind;
      // Status 403 is taken as a refusal of the key. The payload is what run looks for to set the
      // flag that key_rejected reads.
      if (failure->kind == Kind::upgrade_refused && failure->status == 403) {
        return Error(std::string(kKeyRejectedText)).with_payload(KeyRejected{});
      }
      if (failure->kind == Kind::timed_out) return Error("the room took too long");
    }
    return opened;
  }

  void deliver(FromRoom message, std::size_t size) {
    if (!peer_.deliver(std::move(message), size))
      dropping_.failed(Error("dropping new ones until it does"), clock_.now());
  }

  After run_connection(WsConnection& connection) {
    const MonoTime connected_at = clock_.now();
    peer_.set_key_rejected(false);
    // Has to come before set_connected(true): send_text accepts texts from then on, and emptying
    // the queue later would throw away new ones.
    peer_.take_outgoing();  // what was queued for the last connection is not sent
    peer_.set_connected(true);
    deliver(FromRoom{FromRoom::Again{}}, 0);
    // The instants are taken as the sends start, so whoever sees a text arrive knows the
    // instant of it is already noted.
    MonoTime last_ping = clock_.now();
    MonoTime last_heard = last_ping;
    // The hello is the first text on every connection, ahead of anything the host has queued.
    if (auto sent = connection.send_text(config_.hello); !sent.ok()) return lose(sent.error(), connected_at);

    for (;;) {
      if (peer_.stop_requested()) {
        connection.close_without_code();
        peer_.set_connected(false);
        return After::end;
      }
      if (auto farewell = peer_.farewell()) return say_farewell(connection, farewell->text, connected_at);
      for (const std::string& text : peer_.take_outgoing()) {
        if (auto sent = connection.send_text(text); !sent.ok()) return lose(sent.error(), connected_at);
      }
      // Any arriving frame counts as a sign of life, not just the answer to a ping. With a ping
      // every 20 s and a silence limit of 50 s, two pings can go unanswered before the connection
      // is given up.
      if (clock_.now() - last_ping > t_.ping_every) {
        last_ping = clock_.now();
        if (auto sent = connection.send_text("ping"); !sent.ok()) return lose(sent.error(), connected_at);
      }
      if (clock_.now() - last_heard > t_.silence) return lose(Error("the room has gone quiet"), connected_at);

      // One turn of reading is also how long a stop, a farewell or a queued text may have to wait
      // for its turn.
      WsRead read = connection.read(t_.read_turn);
      switch (read.kind) {
        case WsRead::Kind::nothing:
          break;
        case WsRead::Kind::closed:
          // This close code ends the thread for good after telling the host that the room is over.
          // Any other code leads to a new attempt, without a line in the log.
          if (read.close_code == 4000) {
            deliver(FromRoom{FromRoom::Over{}}, 0);
            peer_.set_connected(false);
            return After::end;
          }
          return end_quietly(connected_at);
        case WsRead::Kind::failed:
          return lose(read.error.value_or(Error("the connection failed")), connected_at);
        case WsRead::Kind::other:
          last_heard = clock_.now();
          break;
        case WsRead::Kind::text:
          last_heard = clock_.now();
          // The answer to the ping above has done its work by renewing last_heard; it is not a
          // message to decode.
          if (read.text == "pong") break;
          if (auto message = parse_from_room(read.text); message.ok()) {
            deliver(std::move(message).value(), read.text.size());
          } else {
            // A text that cannot be decoded is skipped and the connection stays up.
            log_line("the room said something odd: " + message.error().text());
          }
          break;
      }
    }
  }

  // Texts that were queued before the farewell go first: they were accepted while the
  // connection was up and the room should see them.
  After say_farewell(WsConnection& connection, const std::string& farewell, MonoTime connected_at) {
    for (const std::string& text : peer_.take_outgoing()) {
      if (auto sent = connection.send_text(text); !sent.ok()) return lose(sent.error(), connected_at);
    }
    if (auto sent = connection.send_text(farewell); !sent.ok()) return lose(sent.error(), connected_at);
    const MonoTime sent_at = clock_.now();
    // What the room sends meanwhile is ignored; only its close, with whatever code, confirms the
    // farewell. Without one the result is a backoff, and since the farewell stays set, run
    // connects and sends it again until farewell_limit is over.
    while (clock_.now() - sent_at < t_.farewell_wait) {
      WsRead read = connection.read(t_.read_turn);
      if (read.kind == WsRead::Kind::closed) {
        peer_.set_connected(false);
        return After::end;
      }
      if (read.kind == WsRead::Kind::failed) break;
    }
    return end_quietly(connected_at);
  }

  After lose(const Error& error, MonoTime connected_at) {
    peer_.set_connected(false);
    log_failure("lost the guests' room", error);
    return after_connection(connected_at);
  }

  After end_quietly(MonoTime connected_at) {
    peer_.set_connected(false);
    return after_connection(connected_at);
  }

  After after_connection(MonoTime connected_at) {
    // Only a connection that lasted long enough resets the wait. A room that accepts and then
    // drops the host at once still meets growing pauses.
    if (clock_.now() - connected_at > t_.backoff_reset_after) backoff_ = t_.backoff_first;
    return After::backoff;
  }

  LinkConfig config_;
  LinkPeer peer_;
  LinkOptions options_;
  Clock& clock_;
  // Refers into options_, and backoff_ is initialised through it, so these members must stay
  // declared in this order.
  const LinkTimings& t_;
  Millis backoff_;
  RepeatedFailure dropping_{"the host is not taking the room's messages"};
};

}  // namespace

void run_link(LinkConfig config, LinkPeer peer, LinkOptions options) {
  // An exception that left the detached thread's function would end the whole program.
  try {
    LinkRun(std::move(config), std::move(peer), options).run();
  } catch (const std::exception& e) {
    log_failure("the guests' room link stopped", Error(e.what()));
  }
}

Link start_link(LinkConfig config, LinkOptions options) {
  LinkPair pair = open_link_pair(options);
  try {
    // The thread owns its config and options and shares only the two link objects and the clock.
    // Nobody joins it, so letting go of the handle never blocks.
    std::thread(run_link, std::move(config), std::move(pair.peer), std::move(options)).detach();
  } catch (const std::system_error& e) {
    // Without its thread the link simply never connects; the doors show the room offline.
    log_failure("could not start the guests' room link", Error(e.what()));
  }
  return std::move(pair.link);
}

}  // namespace lvx
