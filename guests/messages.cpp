#include "guests/messages.h"

#include <array>
#include <utility>

namespace lvx {

namespace {

const json::Names<ReactionKind>& reaction_names() {
  static const json::Names<ReactionKind> names{"clap", "fire", "heart", "mic"};
  return names;
}

// A reaction is exactly one of its four words.
struct ReactionCodec {
  static Status read(json::Input& in, ReactionKind& out) {
    LVX_TRY_ASSIGN(json::Token t, in.next());
    if (t.kind != json::Kind::string) return in.not_a_name(t);
    const auto kind = reaction_names().find(t.string);
    if (!kind) {
      return in.error(json::ErrorKind::unknown_name,
                      "unknown variant `" + std::string(t.string) + "`, expected " + reaction_names().expected());
    }
    out = *kind;
    return {};
  }
  static void write(json::Output& out, ReactionKind kind) { out.string(reaction_names().name(kind)); }
};

}  // namespace

std::string_view reaction_kind_name(ReactionKind kind) { return reaction_names().name(kind); }

namespace {

constexpr std::array<std::string_view, 10> kTypeNames = {"guests", "photos", "over", "again", "search",
                                                         "wish",   "vote",   "drop", "leave", "react"};

// The room's messages nest at most this deep, the message itself counting as the first
// level: one less than the JSON reader allows elsewhere.
constexpr std::size_t kMaxRoomDepth = 127;

// Reads through another input and refuses a container on the level past the limit. It
// also can hand out one made-up array opening, so that a record can read the rest of an
// array whose first element (the message type) was taken already.
class DepthLimited final : public json::Input {
 public:
  DepthLimited(json::TextInput& inner, std::size_t limit) : inner_(inner), limit_(limit) {}

  void pretend_array_open() { pretend_ = true; }

  Result<json::Token> next() override {
    if (pretend_) {
      pretend_ = false;
      json::Token t;
      t.kind = json::Kind::array;
      return t;
    }
    LVX_TRY_ASSIGN(json::Token t, inner_.next());
    if (t.kind == json::Kind::array || t.kind == json::Kind::object) {
      if (++depth_ > limit_) return inner_.error(json::ErrorKind::syntax, "recursion limit exceeded");
    }
    return t;
  }
  Result<bool> more_items() override {
    LVX_TRY_ASSIGN(bool more, inner_.more_items());
    if (!more) --depth_;
    return more;
  }
  Result<std::optional<std::string_view>> next_key() override {
    LVX_TRY_ASSIGN(std::optional<std::string_view> key, inner_.next_key());
    if (!key) --depth_;
    return key;
  }
  // Skipping walks the value here, so that what is skipped is held to the limit too.
  Status skip() override {
    LVX_TRY_ASSIGN(json::Token t, next());
    if (t.kind == json::Kind::array) {
      for (;;) {
        LVX_TRY_ASSIGN(bool more, more_items());
        if (!more) return {};
        LVX_TRY(skip());
      }
    }
    if (t.kind == json::Kind::object) {
      for (;;) {
        LVX_TRY_ASSIGN(std::optional<std::string_view> key, next_key());
        if (!key) return {};
        LVX_TRY(skip());
      }
    }
    return {};
  }
  Result<json::Value> take_value() override {
    LVX_TRY_ASSIGN(json::Token t, next());
    switch (t.kind) {
      case json::Kind::null: return json::Value();
      case json::Kind::boolean: return json::Value(t.boolean);
      case json::Kind::number: return json::Value(t.number);
      case json::Kind::string: return json::Value(t.string);
      case json::Kind::array: {
        json::Value out = json::Value::array();
        for (;;) {
          LVX_TRY_ASSIGN(bool more, more_items());
          if (!more) return out;
          LVX_TRY_ASSIGN(json::Value item, take_value());
          out.push(std::move(item));
        }
      }
      case json::Kind::object: {
        json::Value out = json::Value::object();
        for (;;) {
          LVX_TRY_ASSIGN(std::optional<std::string_view> key, next_key());
          if (!key) return out;
          std::string name(*key);
          LVX_TRY_ASSIGN(json::Value item, take_value());
          out.set(std::move(name), std::move(item));
        }
      }
    }
    return json::Value();
  }
  Result<bool> take_null() override { return inner_.take_null(); }
  std::optional<std::size_t> open_object_size() const override { return inner_.open_object_size(); }
  Error error(json::ErrorKind kind, std::string message) override { return inner_.error(kind, std::move(message)); }
  Error locate(Error e) override { return inner_.locate(std::move(e)); }
  Error not_a_name(const json::Token& token) override { return inner_.not_a_name(token); }
  Error not_one_member() override { return inner_.not_one_member(); }
  Error array_too_long() override { return inner_.array_too_long(); }

 private:
  json::TextInput& inner_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool pretend_ = false;
};

// The variants' fields, in their declaration order. A record's name shows in the errors
// of the array form ("expected struct variant FromRoom::Vote with 3 elements").
using F = FromRoom;
const json::Record<F::Guests>& guests_record() {
  static const json::Record<F::Guests> r("variant FromRoom::Guests", json::field("guests", &F::Guests::guests));
  return r;
}
const json::Record<F::Photos>& photos_record() {
  static const json::Record<F::Photos> r("variant FromRoom::Photos", json::field("photos", &F::Photos::photos));
  return r;
}
const json::Record<F::Over>& over_record() {
  static const json::Record<F::Over> r("variant FromRoom::Over");
  return r;
}
const json::Record<F::Again>& again_record() {
  static const json::Record<F::Again> r("variant FromRoom::Again");
  return r;
}
const json::Record<F::Search>& search_record() {
  static const json::Record<F::Search> r("variant FromRoom::Search", json::field("guest", &F::Search::guest),
                                         json::field("ask", &F::Search::ask), json::field("words", &F::Search::words));
  return r;
}
const json::Record<F::Wish>& wish_record() {
  static const json::Record<F::Wish> r("variant FromRoom::Wish", json::field("guest", &F::Wish::guest),
                                       json::field("name", &F::Wish::name), json::field("ask", &F::Wish::ask),
                                       json::field("uri", &F::Wish::uri));
  return r;
}
const json::Record<F::Vote>& vote_record() {
  static const json::Record<F::Vote> r("variant FromRoom::Vote", json::field("guest", &F::Vote::guest),
                                       json::field("wish", &F::Vote::wish), json::field("on", &F::Vote::on));
  return r;
}
const json::Record<F::Drop>& drop_record() {
  static const json::Record<F::Drop> r("variant FromRoom::Drop", json::field("guest", &F::Drop::guest),
                                       json::field("wish", &F::Drop::wish));
  return r;
}
const json::Record<F::Leave>& leave_record() {
  static const json::Record<F::Leave> r("variant FromRoom::Leave", json::field("guest", &F::Leave::guest),
                                        json::field("entry", &F::Leave::entry));
  return r;
}
const json::Record<F::React>& react_record() {
  static const json::Record<F::React> r("variant FromRoom::React", json::Field<F::React, ReactionKind, ReactionCodec>("kind", &F::React::kind));
  return r;
}

// Reads the variant numbered `index` from where `in` stands (an object, or the made-up
// array opening of the positional form).
Result<FromRoom> read_variant(std::size_t index, json::Input& in) {
  auto as = [&]<class V>(const json::Record<V>& record) -> Result<FromRoom> {
    V v{};
    LVX_TRY(record.read(in, v));
    return FromRoom{std::move(v)};
  };
  switch (index) {
    case 0: return as(guests_record());
    case 1: return as(photos_record());
    case 2: return as(over_record());
    case 3: return as(again_record());
    case 4: return as(search_record());
    case 5: return as(wish_record());
    case 6: return as(vote_record());
    case 7: return as(drop_record());
    case 8: return as(leave_record());
    default: return as(react_record());
  }
}

std::string expected_types() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += kTypeNames[i];
    out += '`';
  }
  return out;
}

// The variant named by a "type" string that was just read.
Result<std::size_t> variant_of(json::Input& in, const json::Token& t) {
  if (t.kind != json::Kind::string) return in.type_error(t, "variant identifier");
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == t.string) return i;
  }
  return in.error(json::ErrorKind::unknown_name,
                  "unknown variant `" + std::string(t.string) + "`, expected " + expected_types());
}

// First look of the object form: finds "type" wherever it stands, and checks the rest of
// the text on the way (the fields are read on the second look).
Result<std::size_t> find_type(std::string_view text) {
  json::TextInput text_in(text);
  DepthLimited in(text_in, kMaxRoomDepth);
  LVX_TRY_ASSIGN(json::Token open, in.next());
  (void)open;
  std::optional<std::size_t> found;
  for (;;) {
    LVX_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
    if (!key) break;
    if (*key != "type") {
      LVX_TRY(in.skip());
      continue;
    }
    if (found) return in.error(json::ErrorKind::duplicate_key, "duplicate field `type`");
    LVX_TRY_ASSIGN(json::Token t, in.next());
    LVX_TRY_ASSIGN(found, variant_of(in, t));
  }
  if (!found) return in.error(json::ErrorKind::missing_key, "missing field `type`");
  LVX_TRY(text_in.finish());
  return *found;
}

template <class T>
Result<T> read_record(std::string_view text) {
  json::TextInput text_in(text);
  DepthLimited in(text_in, kMaxRoomDepth);
  T out{};
  LVX_TRY(json::read_into(in, out));
  LVX_TRY(text_in.finish());
  return out;
}

}  // namespace

std::string_view from_room_type(const FromRoom& message) { return kTypeNames[message.value.index()]; }

Result<FromRoom> parse_from_room(std::string_view text) {
  json::TextInput text_in(text);
  DepthLimited in(text_in, kMaxRoomDepth);
  LVX_TRY_ASSIGN(json::Token open, in.next());

  if (open.kind == json::Kind::object) {
    // The type may stand anywhere among the members: find it, then read the fields from
    // the start; the variant's record skips the "type" member like any it does not know.
    LVX_TRY_ASSIGN(std::size_t index, find_type(text));
    json::TextInput again_text(text);
    DepthLimited again(again_text, kMaxRoomDepth);
    LVX_TRY_ASSIGN(FromRoom out, read_variant(index, again));
    LVX_TRY(again_text.finish());
    return out;
  }
  if (open.kind == json::Kind::array) {
    LVX_TRY_ASSIGN(bool any, in.more_items());
    if (!any) return in.error(json::ErrorKind::length, "invalid length 0, expected the message type first");
    LVX_TRY_ASSIGN(json::Token t, in.next());
    LVX_TRY_ASSIGN(std::size_t index, variant_of(in, t));
    in.pretend_array_open();
    LVX_TRY_ASSIGN(FromRoom out, read_variant(index, in));
    LVX_TRY(text_in.finish());
    return out;
  }
  return in.type_error(open, "internally tagged enum FromRoom");
}

Result<List> read_photo_list(std::string_view body) { return read_record<List>(body); }

}  // namespace lvx
