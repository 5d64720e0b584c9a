#pragma once
// A JSON value held in memory: the value form. Objects keep each key once, sorted byte by
// byte ("a" before "ab" before "b", "z" before "é"), so whatever order members are added
// in, they are visited and written in that sorted order. Setting a key that is there
// replaces its value.
//
// Reading a service's answer ad hoc:
//
//   LVX_TRY_ASSIGN(json::Value answer, json::parse_value(body));
//   std::string_view name = answer["item"]["name"].string_or("");
//   if (const json::Value* items = answer.find("items"); items && items->is_array()) ...
//
// For anything with more than a couple of keys, describe a record and read it with
// json::parse<T> instead: it checks kinds and gives exact error texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lvx::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// A JSON number as read or held: a whole number without fraction or exponent keeps its
// exact integer value; anything else is a double.
struct Number {
  enum class Form : std::uint8_t { unsigned_integer, negative_integer, real };
  Form form = Form::unsigned_integer;
  std::uint64_t u = 0;  // unsigned_integer
  std::int64_t i = 0;   // negative_integer
  double d = 0;         // real; also the approximate value of the integer forms

  static Number of_unsigned(std::uint64_t v) { return {Form::unsigned_integer, v, 0, static_cast<double>(v)}; }
  static Number of_signed(std::int64_t v) {
    return v < 0 ? Number{Form::negative_integer, 0, v, static_cast<double>(v)} : of_unsigned(static_cast<std::uint64_t>(v));
  }
  static Number of_real(double v) { return {Form::real, 0, 0, v}; }

  bool is_integer() const { return form != Form::real; }
  friend bool operator==(const Number& a, const Number& b);
};

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit by design, like the other scalars
  Value(bool b) : data_(b) {}  // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I v)  // NOLINT
      : data_(std::is_signed_v<I> ? Number::of_signed(static_cast<std::int64_t>(v))
                                  : Number::of_unsigned(static_cast<std::uint64_t>(v))) {}
  // A double that is not finite becomes null: JSON has no such number.
  Value(double v);  // NOLINT
  Value(Number n) : data_(n) {}  // NOLINT
  Value(std::string s) : data_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT

  static Value array(std::vector<Value> items = {});
  static Value object();
  // An object from members in any order; of a key given more than once the last one stays.
  static Value object(std::vector<Member> members);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::number; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Typed looks; none when the value is of another kind or out of range.
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_double() const;  // any number
  std::optional<std::string_view> as_string() const;
  std::string_view string_or(std::string_view fallback) const { return as_string().value_or(fallback); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }

  // Array elements; empty for other kinds.
  std::span<const Value> items() const;
  // Object members in key order; empty for other kinds.
  std::span<const Member> members() const;
  std::size_t size() const;  // elements or members; 0 for scalars

  // The member under `key`, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The member under `key`, or the element at `index`; a null value when there is none.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& at(std::size_t index) const;
  template <class I>
    requires std::is_integral_v<I>
  const Value& operator[](I index) const {
    if constexpr (std::is_signed_v<I>) {
      if (index < 0) return at(static_cast<std::size_t>(-1));
    }
    return at(static_cast<std::size_t>(index));
  }

  // Adds or replaces a member (this must be an object; a null value becomes one).
  Value& set(std::string key, Value value);
  // Removes a member; false when there was none.
  bool erase(std::string_view key);
  // Appends an element (this must be an array; a null value becomes one).
  Value& push(Value value);

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, std::vector<Value>, std::vector<Member>> data_;
};

}  // namespace lvx::json
