#include "common/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lvx::json {
namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr auto kEscapes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = needs_escape(static_cast<unsigned char>(c));
  return table;
}();

// The first byte from `from` on that needs an escape, or the end. The snapshot is written
// ten times a second and is mostly text, so eight bytes are looked at in one step.
std::size_t next_escape(std::string_view s, std::size_t from) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const std::uint64_t quote = x ^ (ones * '"');
    const std::uint64_t slash = x ^ (ones * '\\');
    const std::uint64_t hits =
        (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
    if (hits != 0) break;
  }
  while (i < s.size() && !kEscapes[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

void append_whole_marked(std::string& out, const char* begin, const char* end) {
  out.append(begin, end);
  for (const char* p = begin; p != end; ++p) {
    if (*p == '.' || *p == 'e' || *p == 'E') return;
  }
  out += ".0";
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::size_t i = next_escape(s, 0);
  if (i == s.size()) {
    // Most texts need no escape: the quoted text goes in with one copy.
    const std::size_t at = out.size();
    out.append(s.size() + 2, '"');
    std::memcpy(out.data() + at + 1, s.data(), s.size());
    return;
  }
  out += '"';
  std::size_t run = 0;
  for (; i < s.size(); i = next_escape(s, run)) {
    const auto c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_f32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  // The shortest digits, placed without an exponent, so that every whole value keeps its
  // ".0"; the longest text this gives is about 50 characters.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c == '-') {
      out += '-';
    } else if (c != '.') {
      digits += c;
    }
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  append_whole_marked(out, buf, r.ptr);
}

// ---- Output ----

void Output::number(const Number& n) {
  switch (n.form) {
    case Number::Form::unsigned_integer: unsigned_integer(n.u); return;
    case Number::Form::negative_integer: integer(n.i); return;
    case Number::Form::real: f64(n.d); return;
  }
}

void Output::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); return;
    case Kind::boolean: boolean(*v.as_bool()); return;
    case Kind::number: number(*v.as_number()); return;
    case Kind::string: string(*v.as_string()); return;
    case Kind::array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      end_array();
      return;
    case Kind::object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.first);
        value(m.second);
      }
      end_object();
      return;
  }
}

// ---- TextOutput ----

void TextOutput::new_line(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void TextOutput::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (pretty_) new_line(empty_.size());
}

void TextOutput::open(char bracket) {
  before_value();
  out_ += bracket;
  empty_.push_back(true);
}

void TextOutput::close(char bracket) {
  const bool was_empty = empty_.back() != 0;
  empty_.pop_back();
  if (!was_empty && pretty_) new_line(empty_.size());
  out_ += bracket;
}

void TextOutput::begin_object() { open('{'); }
void TextOutput::end_object() { close('}'); }
void TextOutput::begin_array() { open('['); }
void TextOutput::end_array() { close(']'); }

void TextOutput::key(std::string_view key) {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (pretty_) new_line(empty_.size());
  append_string(out_, key);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
  after_key_ = true;
}

void TextOutput::null() {
  before_value();
  out_.append("null", 4);
}

void TextOutput::boolean(bool b) {
  before_value();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void TextOutput::integer(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void TextOutput::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void TextOutput::f32(float f) {
  before_value();
  append_f32(out_, f);
}

void TextOutput::f64(double d) {
  before_value();
  append_f64(out_, d);
}

void TextOutput::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

// ---- ValueOutput ----

Value& ValueOutput::place(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  Value& parent = *open_.back();
  if (parent.is_array()) return parent.push(std::move(v));
  return parent.set(std::move(key_), std::move(v));
}

void ValueOutput::begin_object() { open_.push_back(&place(Value::object())); }
void ValueOutput::begin_array() { open_.push_back(&place(Value::array())); }
void ValueOutput::end_object() { open_.pop_back(); }
void ValueOutput::end_array() { open_.pop_back(); }
void ValueOutput::key(std::string_view key) { key_ = std::string(key); }
void ValueOutput::null() { place(Value()); }
void ValueOutput::boolean(bool b) { place(Value(b)); }
void ValueOutput::integer(std::int64_t i) { place(Value(i)); }
void ValueOutput::unsigned_integer(std::uint64_t u) { place(Value(u)); }
void ValueOutput::f32(float f) { place(Value(static_cast<double>(f))); }
void ValueOutput::f64(double d) { place(Value(d)); }
void ValueOutput::string(std::string_view s) { place(Value(s)); }

}  // namespace lvx::json
