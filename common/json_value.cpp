/*
 * Holds one JSON value in a variant and supplies its typed reads, lookups and edits. Objects are
 * vectors of members kept sorted by key with no key twice: object() builds that order, set() and
 * erase() keep it, and find() needs it for its binary search. A read of the wrong kind yields
 * nothing, an empty span or a shared null, whereas set() and push() throw std::bad_variant_access
 * on anything but null or their own container.
 */
#include "common/json_value.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lvx::json {
namespace {

// One null shared by operator[] and at() for a miss, so the reference they return outlives the
// call and answer["a"]["b"] can go on through a missing "a".
const Value& null_value() {
  static const Value v;
  return v;
}

auto member_less = [](const Member& m, std::string_view key) { return std::string_view(m.first) < key; };

}  // namespace

// The form counts, so an unsigned 1 and a real 1.0 are unequal. Integers compare by their exact
// field, not by d, in which 2^53 and 2^53 + 1 would coincide.
bool operator==(const Number& a, const Number& b) {
  if (a.form != b.form) return false;
  switch (a.form) {
    case Number::Form::unsigned_integer: return a.u == b.u;
    case Number::Form::negative_integer: return a.i == b.i;
    case Number::Form::real: return a.d == b.d;
  }
  return false;
}

Value::Value(double v) {
  if (std::isfinite(v)) data_ = Number::of_real(v);
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.data_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.data_ = std::vector<Member>{};
  return v;
}

Value Value::object(std::vector<Member> members) {
  // Stable, so equal keys keep their given order and the overwriting below leaves the last: b=1,
  // a=2, b=3 becomes a=2, b=3.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  std::vector<Member> kept;
  kept.reserve(members.size());
  for (auto& m : members) {
    if (!kept.empty() && kept.back().first == m.first) {
      kept.back().second = std::move(m.second);
    } else {
      kept.push_back(std::move(m));
    }
  }
  Value v;
  v.data_ = std::move(kept);
  return v;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  const Number* n = as_number();
  if (n == nullptr) return std::nullopt;
  if (n->form == Number::Form::negative_integer) return n->i;
  // Number::of_signed() stores non-negative integers as unsigned, so they arrive here:
  // 9223372036854775807 still fits, one more gives none.
  if (n->form == Number::Form::unsigned_integer && n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(n->u);
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  const Number* n = as_number();
  if (n == nullptr || n->form != Number::Form::unsigned_integer) return std::nullopt;
  return n->u;
}

std::optional<double> Value::as_double() const {
  const Number* n = as_number();
  if (n == nullptr) return std::nullopt;
  // The integer forms carry their double in d too, rounded beyond 2^53.
  return n->d;
}

std::optional<std::string_view> Value::as_string() const {
  if (const std::string* s = std::get_if<std::string>(&data_)) return std::string_view(*s);
  return std::nullopt;
}

std::span<const Value> Value::items() const {
  if (const auto* a = std::get_if<std::vector<Value>>(&data_)) return *a;
  return {};
}

std::span<const Member> Value::members() const {
  if (const auto* o = std::get_if<std::vector<Member>>(&data_)) return *o;
  return {};
}

std::size_t Value::size() const {
  if (const auto* a = std::get_if<std::vector<Value>>(&data_)) return a->size();
  if (const auto* o = std::get_if<std::vector<Member>>(&data_)) return o->size();
  return 0;
}

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<std::vector<Member>>(&data_);
  if (o == nullptr) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), key, member_less);
  if (it == o->end() || it->first != key) return nullptr;
  return &it->second;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

const Value& Value::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr ? *v : null_value();
}

const Value& Value::at(std::size_t index) const {
  auto a = items();
  return index < a.size() ? a[index] : null_value();
}

Value& Value::set(std::string key, Value value) {
  if (is_null()) data_ = std::vector<Member>{};
  auto& o = std::get<std::vector<Member>>(data_);
  // A miss leaves the iterator at the place where inserting keeps the order. The returned
  // reference holds until a member is added or removed, since that may shift the vector.
  auto it = std::lower_bound(o.begin(), o.end(), std::string_view(key), member_less);
  if (it != o.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return o.emplace(it, std::move(key), std::move(value))->second;
}

bool Value::erase(std::string_view key) {
  auto* o = std::get_if<std::vector<Member>>(&data_);
  if (o == nullptr) return false;
  auto it = std::lower_bound(o->begin(), o->end(), key, member_less);
  if (it == o->end() || it->first != key) return false;
  o->erase(it);
  return true;
}

Value& Value::push(Value value) {
  if (is_null()) data_ = std::vector<Value>{};
  auto& a = std::get<std::vector<Value>>(data_);
  a.push_back(std::move(value));
  return a.back();
}

}  // namespace lvx::json
