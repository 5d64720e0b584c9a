#pragma once
// The one JSON library of the program: records and enumerations are described once, and
// their strict readers (from text with line and column, from a Value without) and their
// three writers (file, compact, value) follow from that description.
//
//   enum class LyricsState : std::uint8_t { looking, synced, plain };
//   inline const auto& json_names(json::As<LyricsState>) {
//     static const json::Names<LyricsState> names{"looking", "synced", "plain"};
//     return names;
//   }
//
//   struct Wish {
//     std::string uri;
//     std::uint64_t length_ms = 0;
//     LyricsState lyrics = LyricsState::looking;
//     bool lucky = false;
//   };
//   inline const auto& json_record(json::As<Wish>) {
//     static const json::Record<Wish> record("Wish",
//         json::field("uri", &Wish::uri),                      // required
//         json::field("lengthMs", &Wish::length_ms),
//         json::field("lyrics", &Wish::lyrics),
//         json::field("lucky", &Wish::lucky).by_default(false).only_when_set());
//     return record;
//   }
//
//   Result<Wish> w = json::parse<Wish>(text);   // errors end in " at line L column C"
//   Result<Wish> v = json::read<Wish>(value);   // the same rules, no position
//   json::write_file(buffer, wish);             // also write_compact, to_value
//
// Both hooks are found by argument-dependent lookup, so they live beside the type.
//
// What a description can say:
//   field(key, &R::member)            keys in written order; the member's type picks its codec
//     .by_default(v)                  taken when the key is absent or a short array ends early
//     .only_when_set()                left out when absent (optional), false (flag) or the default
//     .with<MyCodec>()                read and written by MyCodec instead
//   mixed_in(&R::member)              a record whose keys stand in the outer object, at this
//                                     place in written order (no key of its own); it is read
//                                     once the outer keys are complete; makes the record
//                                     object-only
//   Record<R>(...).object_only()      no positional (array) form
// A std::optional member reads null as absent and is written as null when absent. Its key
// absent from an object reads as absent; a short positional array must still reach it (the
// element may be null) unless it has a default, as .by_default(std::nullopt) gives.
// Reading errors are lvx::Error values; json::read_error(e) gives their kind and position.
// Types: bool, the integer types, float (f32),
// double, std::string, std::optional, std::vector, std::map / std::unordered_map keyed by
// text, Value, described records and enumerations. Any other type, or a record that departs
// from the rules (a failure record tagged by "code"), gets a Codec specialisation:
//
//   template <> struct json::Codec<Problem> {
//     static Status read(json::Input& in, Problem& out);
//     static void write(json::Output& out, const Problem& p);
//   };

#include <bitset>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/json_reader.h"
#include "common/json_value.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace lvx::json {

// The tag through which json_record and json_names are found.
template <class T>
struct As {};

template <class T>
struct Codec;

template <class T>
concept Described = requires { json_record(As<T>{}); };
template <class T>
concept Named = std::is_enum_v<T> && requires { json_names(As<T>{}); };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// ---- The whole-value entry points ----

// Reads JSON text that holds exactly one T (white space around it is fine).
template <class T>
Result<T> parse(std::string_view text);
// Reads a T from a value (command arguments, a merged patch).
template <class T>
Result<T> read(const Value& value);
// Reads the member `key` of an object value as a T: one named argument of a command, one
// field of a service's answer. A missing member is "missing field `key`".
template <class T>
Result<T> read_member(const Value& object, std::string_view key);
// Reads a T from where `in` stands, for readers written by hand.
template <class T>
Status read_into(Input& in, T& out) {
  return Codec<T>::read(in, out);
}
template <class T>
void write(Output& out, const T& value) {
  Codec<T>::write(out, value);
}
// Appends the file form.
template <class T>
void write_file(std::string& out, const T& value) {
  TextOutput o(out, Layout::file);
  Codec<T>::write(o, value);
}
// Appends the compact form.
template <class T>
void write_compact(std::string& out, const T& value) {
  CompactOutput o(out);
  Codec<T>::write(o, value);
}
template <class T>
std::string file_text(const T& value) {
  std::string out;
  write_file(out, value);
  return out;
}
template <class T>
std::string compact_text(const T& value) {
  std::string out;
  write_compact(out, value);
  return out;
}
// The value form.
template <class T>
Value to_value(const T& value) {
  ValueOutput o;
  Codec<T>::write(o, value);
  return o.take();
}

// ---- Enumerations ----

// The names of an enumeration whose values run from 0 in this order.
template <class E>
class Names {
 public:
  Names(std::initializer_list<std::string_view> names) : names_(names) {}

  std::span<const std::string_view> all() const { return names_; }
  std::optional<E> find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
  }
  // Empty for a value beyond the names.
  std::string_view name(E e) const {
    auto i = static_cast<std::size_t>(e);
    return i < names_.size() ? names_[i] : std::string_view();
  }
  // "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
  std::string expected() const {
    std::string out;
    if (names_.size() > 2) out = "one of ";
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out += names_.size() == 2 ? " or " : ", ";
      out += '`';
      out += names_[i];
      out += '`';
    }
    return names_.empty() ? "there are no variants" : out;
  }

 private:
  std::vector<std::string_view> names_;
};

template <Named E>
std::string_view name_of(E e) {
  return json_names(As<E>{}).name(e);
}

// ---- Records ----

template <class R>
class FieldBase {
 public:
  explicit FieldBase(std::string_view key) : key_(key), key_text_(json::key_text(key)) {}
  FieldBase(const FieldBase&) = default;
  FieldBase(FieldBase&&) noexcept = default;
  FieldBase& operator=(const FieldBase&) = default;
  FieldBase& operator=(FieldBase&&) noexcept = default;
  virtual ~FieldBase() = default;

  std::string_view key() const { return key_; }
  // The key's text as known_key takes it, made once with the description.
  std::string_view key_text() const { return key_text_; }
  virtual bool is_mixed_in() const { return false; }
  virtual Status read(Input& in, R& record) const = 0;
  // Writes the member (key and value) into the open object, unless it is left out.
  virtual void write(Output& out, const R& record) const = 0;
  // The same into the compact writer, whose calls then need no virtual dispatch.
  virtual void write_compact(CompactOutput& out, const R& record) const = 0;
  // Gives the field its value when its key is absent; false when it must be there.
  virtual bool fill_absent(R& /*record*/, bool /*positional*/) const { return false; }
  // A mixed-in record: whether `key` is one of its keys, and reading it from its members.
  virtual bool claims(std::string_view /*key*/) const { return false; }
  virtual Status read_members(std::span<const Member> /*members*/, R& /*record*/) const { return {}; }

 private:
  std::string_view key_;
  std::string key_text_;
};

template <class R, class M, class C = Codec<M>>
class Field final : public FieldBase<R> {
 public:
  Field(std::string_view key, M R::*member) : FieldBase<R>(key), member_(member) {}

  // The value taken when the key is absent, or when a short array ends before it.
  Field by_default(M value) && {
    fallback_ = std::move(value);
    return std::move(*this);
  }
  // Leaves the key out when the value is absent (an optional), false (a flag without a
  // default) or equal to its default.
  Field only_when_set() && {
    only_when_set_ = true;
    return std::move(*this);
  }
  // Reads and writes the member with another codec (static read and write, as Codec).
  template <class C2>
  Field<R, M, C2> with() && {
    Field<R, M, C2> f(this->key(), member_);
    f.fallback_ = std::move(fallback_);
    f.only_when_set_ = only_when_set_;
    return f;
  }

  Status read(Input& in, R& record) const override { return C::read(in, record.*member_); }

  void write(Output& out, const R& record) const override {
    const M& v = record.*member_;
    if (only_when_set_ && !is_set(v)) return;
    out.known_key(this->key(), this->key_text());
    C::write(out, v);
  }
  void write_compact(CompactOutput& out, const R& record) const override {
    const M& v = record.*member_;
    if (only_when_set_ && !is_set(v)) return;
    out.known_key(this->key(), this->key_text());
    C::write(out, v);
  }

  bool fill_absent(R& record, bool positional) const override {
    if (fallback_) {
      record.*member_ = *fallback_;
      return true;
    }
    if constexpr (is_optional_v<M>) {
      // In the positional form an optional needs its element, which may be null.
      if (!positional) {
        record.*member_ = std::nullopt;
        return true;
      }
    }
    return false;
  }

 private:
  template <class, class, class>
  friend class Field;

  bool is_set(const M& v) const {
    if constexpr (is_optional_v<M>) {
      return v.has_value();
    } else {
      if constexpr (std::equality_comparable<M>) {
        if (fallback_) return !(v == *fallback_);
      }
      if constexpr (std::is_same_v<M, bool>) return v;
      return true;
    }
  }

  M R::*member_;
  std::optional<M> fallback_;
  bool only_when_set_ = false;
};

template <class R, class M>
Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>(key, member);
}

template <class R>
class Record {
 public:
  template <class... F>
  explicit Record(std::string_view name, F... fields) : name_(name) {
    (add(std::make_unique<F>(std::move(fields))), ...);
    // Description errors, found by the first test that reads the record.
    if (fields_.size() > kMaxFields) std::abort();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (index_of(fields_[i]->key()) != static_cast<int>(i)) std::abort();  // a key given twice
    }
  }
  Record(Record&&) noexcept = default;

  Record object_only() && {
    object_only_ = true;
    return std::move(*this);
  }

  std::string_view name() const { return name_; }
  std::string expected() const { return "struct " + std::string(name_); }

  // Own keys and those of mixed-in records.
  bool claims(std::string_view key) const {
    if (index_of(key) >= 0) return true;
    for (const auto& m : mixed_) {
      if (m->claims(key)) return true;
    }
    return false;
  }

  Status read(Input& in, R& out) const {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind == Kind::object) return read_object(in, out);
    if (t.kind == Kind::array && !object_only_) return read_array(in, out);
    return in.type_error(t, expected());
  }

  // After the object's opening bracket: reads its members and closes it.
  Status read_object(Input& in, R& out) const {
    std::bitset<kMaxFields> seen;
    std::vector<Member> kept;
    while (true) {
      LVX_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
      if (!key) break;
      const int i = index_of(*key);
      if (i < 0) {
        if (mixed_claims(*key)) {
          std::string name(*key);
          LVX_TRY_ASSIGN(Value v, in.take_value());
          kept.emplace_back(std::move(name), std::move(v));
        } else {
          LVX_TRY(in.skip());
        }
        continue;
      }
      const auto index = static_cast<std::size_t>(i);
      if (seen[index]) return in.error(ErrorKind::duplicate_key, "duplicate field `" + std::string(*key) + "`");
      seen[index] = true;
      LVX_TRY(fields_[index]->read(in, out));
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && !fields_[i]->fill_absent(out, false)) {
        return in.error(ErrorKind::missing_key, "missing field `" + std::string(fields_[i]->key()) + "`");
      }
    }
    // A mixed-in record is read from its members only once the outer keys are complete.
    for (const auto& m : mixed_) {
      Status s = m->read_members(kept, out);
      if (!s.ok()) return in.locate(std::move(s).error());
    }
    return {};
  }

  void write(Output& out, const R& r) const {
    if (CompactOutput* compact = out.as_compact()) {
      write(*compact, r);
      return;
    }
    out.begin_object();
    for (const auto& f : all_) f->write(out, r);
    out.end_object();
  }
  void write(CompactOutput& out, const R& r) const {
    out.begin_object();
    for (const auto& f : all_) f->write_compact(out, r);
    out.end_object();
  }
  // The members alone, into an object that is already open, in the order described.
  void write_members(Output& out, const R& r) const {
    if (CompactOutput* compact = out.as_compact()) {
      for (const auto& f : all_) f->write_compact(*compact, r);
      return;
    }
    for (const auto& f : all_) f->write(out, r);
  }

 private:
  static constexpr std::size_t kMaxFields = 64;

  void add(std::unique_ptr<FieldBase<R>> f) {
    if (f->is_mixed_in()) {
      object_only_ = true;
      mixed_.push_back(f.get());
    } else {
      fields_.push_back(f.get());
    }
    all_.push_back(std::move(f));
  }

  int index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i]->key() == key) return static_cast<int>(i);
    }
    return -1;
  }

  bool mixed_claims(std::string_view key) const {
    for (const auto& m : mixed_) {
      if (m->claims(key)) return true;
    }
    return false;
  }

  Status read_array(Input& in, R& out) const {
    const std::size_t n = fields_.size();
    for (std::size_t i = 0; i < n; ++i) {
      LVX_TRY_ASSIGN(bool more, in.more_items());
      if (!more) {
        for (std::size_t j = i; j < n; ++j) {
          if (!fields_[j]->fill_absent(out, true)) {
            return in.error(ErrorKind::length, "invalid length " + std::to_string(j) + ", expected " + expected() +
                                                   " with " + std::to_string(n) + " elements");
          }
        }
        return {};
      }
      LVX_TRY(fields_[i]->read(in, out));
    }
    LVX_TRY_ASSIGN(bool more, in.more_items());
    if (more) return in.array_too_long();
    return {};
  }

  std::string_view name_;
  std::vector<std::unique_ptr<FieldBase<R>>> all_;  // in the order described, which is written order
  std::vector<const FieldBase<R>*> fields_;          // own keys: also the positional order
  std::vector<const FieldBase<R>*> mixed_;
  bool object_only_ = false;
};

template <Described T>
const Record<T>& record_of() {
  return json_record(As<T>{});
}

template <class R, Described Inner>
class MixedIn final : public FieldBase<R> {
 public:
  explicit MixedIn(Inner R::*member) : FieldBase<R>({}), member_(member) {}

  bool is_mixed_in() const override { return true; }
  Status read(Input& in, R& record) const override { return record_of<Inner>().read(in, record.*member_); }
  void write(Output& out, const R& record) const override { record_of<Inner>().write_members(out, record.*member_); }
  void write_compact(CompactOutput& out, const R& record) const override {
    record_of<Inner>().write_members(out, record.*member_);
  }
  bool claims(std::string_view key) const override { return record_of<Inner>().claims(key); }
  Status read_members(std::span<const Member> members, R& record) const override {
    ValueInput in = ValueInput::inside_object(members);
    return record_of<Inner>().read_object(in, record.*member_);
  }

 private:
  Inner R::*member_;
};

template <class R, Described Inner>
MixedIn<R, Inner> mixed_in(Inner R::*member) {
  return MixedIn<R, Inner>(member);
}

// ---- Codecs ----

template <>
struct Codec<bool> {
  static Status read(Input& in, bool& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::boolean) return in.type_error(t, "a boolean");
    out = t.boolean;
    return {};
  }
  static void write(Output& out, bool b) { out.boolean(b); }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  // "u32", "i64" ...
  static const std::string& expected() {
    static const std::string name = (std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
    return name;
  }
  static Status read(Input& in, I& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::number || !t.number.is_integer()) return in.type_error(t, expected());
    if (t.number.form == Number::Form::unsigned_integer) {
      if (t.number.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return in.value_error(t, expected());
      out = static_cast<I>(t.number.u);
      return {};
    }
    if constexpr (std::is_unsigned_v<I>) {
      return in.value_error(t, expected());
    } else {
      if (t.number.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return in.value_error(t, expected());
      out = static_cast<I>(t.number.i);
      return {};
    }
  }
  static void write(Output& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      out.integer(static_cast<std::int64_t>(v));
    } else {
      out.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  }
};

// Any JSON number, rounded to the nearest single-precision value; beyond the range it
// becomes an infinity.
template <>
struct Codec<float> {
  static Status read(Input& in, float& out);
  static void write(Output& out, float f) { out.f32(f); }
};

template <>
struct Codec<double> {
  static Status read(Input& in, double& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::number) return in.type_error(t, "f64");
    out = t.number.d;
    return {};
  }
  static void write(Output& out, double d) { out.f64(d); }
};

template <>
struct Codec<std::string> {
  static Status read(Input& in, std::string& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::string) return in.type_error(t, "a string");
    out.assign(t.string);
    return {};
  }
  static void write(Output& out, const std::string& s) { out.string(s); }
};

template <>
struct Codec<Value> {
  static Status read(Input& in, Value& out) {
    LVX_TRY_ASSIGN(out, in.take_value());
    return {};
  }
  static void write(Output& out, const Value& v) { out.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Input& in, std::optional<T>& out) {
    LVX_TRY_ASSIGN(bool is_null, in.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    T value{};
    LVX_TRY(Codec<T>::read(in, value));
    out = std::move(value);
    return {};
  }
  static void write(Output& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out.null();
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Status read(Input& in, std::vector<T, A>& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::array) return in.type_error(t, "a sequence");
    out.clear();
    while (true) {
      LVX_TRY_ASSIGN(bool more, in.more_items());
      if (!more) return {};
      out.emplace_back();
      LVX_TRY(Codec<T>::read(in, out.back()));
    }
  }
  static void write(Output& out, const std::vector<T, A>& items) {
    out.begin_array();
    for (const auto& item : items) Codec<T>::write(out, item);
    out.end_array();
  }
};

// A map keyed by text: an object in the map's own order; of a key given twice the later
// value stays.
template <class M>
struct MapCodec {
  using T = typename M::mapped_type;
  static Status read(Input& in, M& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::object) return in.type_error(t, "a map");
    out.clear();
    while (true) {
      LVX_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
      if (!key) return {};
      std::string name(*key);
      T value{};
      LVX_TRY(Codec<T>::read(in, value));
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
  static void write(Output& out, const M& map) {
    out.begin_object();
    for (const auto& [k, v] : map) {
      out.key(k);
      Codec<T>::write(out, v);
    }
    out.end_object();
  }
};
template <class T, class Cmp, class A>
struct Codec<std::map<std::string, T, Cmp, A>> : MapCodec<std::map<std::string, T, Cmp, A>> {};
template <class T, class H, class Eq, class A>
struct Codec<std::unordered_map<std::string, T, H, Eq, A>> : MapCodec<std::unordered_map<std::string, T, H, Eq, A>> {};

// A name as a string, or an object of one member whose key is the name and whose value
// is null.
template <Named E>
struct Codec<E> {
  static Status read(Input& in, E& out) {
    const Names<E>& names = json_names(As<E>{});
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind == Kind::string) return pick(in, names, t.string, out);
    if (t.kind != Kind::object) return in.not_a_name(t);
    if (auto n = in.open_object_size(); n && *n != 1) return in.not_one_member();
    LVX_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
    if (!key) return in.not_one_member();
    LVX_TRY(pick(in, names, *key, out));
    LVX_TRY_ASSIGN(Token unit, in.next());
    if (unit.kind != Kind::null) return in.type_error(unit, "unit");
    LVX_TRY_ASSIGN(std::optional<std::string_view> more, in.next_key());
    if (more) return in.not_one_member();
    return {};
  }
  static void write(Output& out, E e) {
    std::string_view name = json_names(As<E>{}).name(e);
    if (name.empty()) {
      out.null();
    } else {
      out.string(name);
    }
  }

 private:
  static Status pick(Input& in, const Names<E>& names, std::string_view name, E& out) {
    std::optional<E> e = names.find(name);
    if (!e) return in.error(ErrorKind::unknown_name, "unknown variant `" + std::string(name) + "`, expected " + names.expected());
    out = *e;
    return {};
  }
};

template <Described R>
struct Codec<R> {
  static Status read(Input& in, R& out) { return record_of<R>().read(in, out); }
  static void write(Output& out, const R& r) { record_of<R>().write(out, r); }
};

template <class T>
Result<T> parse(std::string_view text) {
  TextInput in(text);
  T value{};
  LVX_TRY(Codec<T>::read(in, value));
  LVX_TRY(in.finish());
  return value;
}

template <class T>
Result<T> read(const Value& v) {
  ValueInput in(v);
  T value{};
  LVX_TRY(Codec<T>::read(in, value));
  return value;
}

template <class T>
Result<T> read_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr) {
    return make_read_error(ReadError{ErrorKind::missing_key, "missing field `" + std::string(key) + "`", std::nullopt});
  }
  return read<T>(*member);
}

}  // namespace lvx::json
