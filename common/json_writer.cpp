/*
 * Writes JSON as text or as a Value tree from one sequence of begin, key, value and end calls,
 * whose correct nesting is left to the caller. The text writers find bytes to escape with
 * next_escape(), copy the stretches between them whole, and share f32_chars() and f64_chars() for
 * real numbers. TextOutput appends to the string, while CompactOutput writes through raw pointers
 * into a string enlarged beforehand, which finish() cuts back. ValueOutput puts each value into
 * the innermost open container.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lvx::json {
namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr auto kEscapes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = needs_escape(static_cast<unsigned char>(c));
  return table;
}();

// Whether any of eight bytes needs an escape: below 0x20, a quotation mark or a backslash.
inline bool any_escape(std::uint64_t x) {
  // Subtracting makes a byte below the limit borrow, which sets its top bit; "& ~x" drops bytes
  // that had that bit already, such as UTF-8 ones. The xor turns a quotation mark or backslash
  // into zero, so the same test finds it. A borrow can mark the byte above a real hit wrongly, so
  // the yes or no is exact but the position is not, and callers look for that byte by byte.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = x ^ (ones * '"');
  const std::uint64_t slash = x ^ (ones * '\\');
  return ((((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs) != 0;
}

#if defined(__SSE2__)
// The bytes of sixteen that need an escape, as a bit each.
inline unsigned escape_bits(const char* at) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // SSE2 compares bytes only as signed, which would take 0xC3 for a small number; the unsigned
  // minimum equals x just when x is at most 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);  // x <= 0x1F
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}
#endif

// The first byte from `from` on that needs an escape, or the end. The snapshot is written
// ten times a second and is mostly text, so many bytes are looked at in one step.
inline std::size_t next_escape(std::string_view s, std::size_t from) {
  std::size_t i = from;
  const std::size_t n = s.size();
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (const unsigned bits = escape_bits(s.data() + i)) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  if (i == n) return n;
  if (n >= 16) {
    // The last sixteen bytes, overlapping ones already looked at, which are masked off.
    const std::size_t base = n - 16;
    // Bits below i - base belong to bytes before i, which may include escapes the caller has
    // written already and must not be found again. With n = 20 and from = 0, i is 16 and base 4,
    // so the low 12 bits are cleared and bytes 16 to 19 remain. The shift stays between 1 and 15.
    const unsigned bits = escape_bits(s.data() + base) & (~0u << (i - base));
    return bits != 0 ? base + static_cast<std::size_t>(__builtin_ctz(bits)) : n;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (any_escape(x)) break;
  }
  // The last few bytes in one step as well, overlapping ones already looked at.
  if (i + 8 > n && n >= 8) {
    // This load may reach back before `from`, so a hit can be an old one. It only leads to the
    // byte loop, which starts at i and decides.
    std::uint64_t x;
    std::memcpy(&x, s.data() + n - 8, 8);
    if (!any_escape(x)) return n;
  } else if (i + 4 <= n && n - i < 8) {
    std::uint32_t low;
    // Four to seven bytes are left of a text shorter than eight: two loads of four cover them,
    // overlapping in the middle. For six bytes they are 0 to 3 and 2 to 5.
    std::uint32_t high;
    std::memcpy(&low, s.data() + i, 4);
    std::memcpy(&high, s.data() + n - 4, 4);
    if (!any_escape(low | (static_cast<std::uint64_t>(high) << 32))) return n;
  }
  while (i < n && !kEscapes[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::size_t i = next_escape(s, 0);
  out.push_back('"');
  if (i == s.size()) {
    // Most texts need no escape: they go in with one copy.
    out.append(s);
    out.push_back('"');
    return;
  }
  // `run` is the start of what is not yet written. For a, line break, b: i is 1, "a" and the
  // escape go in, run becomes 2, the next search returns 3, the size, and the tail "b" follows the
  // loop.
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

std::string key_text(std::string_view key) {
  std::string text;
  append_string(text, key);
  text.push_back(':');
  return text;
}

namespace {

// The shortest digits, placed without an exponent, so that every whole value keeps its
// ".0"; the longest text this gives is about 50 characters. `buf` holds 64.
std::size_t f32_chars(char* buf, float f) {
  // `f` must be finite, as "inf" has no exponent to find. The scientific text is taken apart into
  // digits and exponent: 12.5 gives "1.25e+01", so the digits are 125, the exponent 1 and the
  // point comes after two digits.
  char sci_buf[32];
  auto r = std::to_chars(sci_buf, sci_buf + sizeof sci_buf, f, std::chars_format::scientific);
  std::string_view sci(sci_buf, static_cast<std::size_t>(r.ptr - sci_buf));
  const std::size_t e_at = sci.find('e');
  int exponent = 0;
  // std::from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  char digits[16];
  int n = 0;
  char* at = buf;
  for (char c : sci.substr(0, e_at)) {
    if (c == '-') {
      *at++ = '-';
    } else if (c != '.') {
      digits[n++] = c;
    }
  }
  const int point = exponent + 1;  // digits before the decimal point
  // The three cases are: 0.05 has digit 5 and point -1, giving one zero after "0."; 100 has digit
  // 1 and point 3, giving two zeros and ".0"; 12.5 has its point inside the digits.
  if (point <= 0) {
    *at++ = '0';
    *at++ = '.';
    for (int i = 0; i < -point; ++i) *at++ = '0';
    for (int i = 0; i < n; ++i) *at++ = digits[i];
  } else if (point >= n) {
    for (int i = 0; i < n; ++i) *at++ = digits[i];
    for (int i = 0; i < point - n; ++i) *at++ = '0';
    *at++ = '.';
    *at++ = '0';
  } else {
    for (int i = 0; i < point; ++i) *at++ = digits[i];
    *at++ = '.';
    for (int i = point; i < n; ++i) *at++ = digits[i];
  }
  return static_cast<std::size_t>(at - buf);
}

// The shortest text of `d` with ".0" on a whole value. `buf` holds 64.
std::size_t f64_chars(char* buf, double d) {
  // Two bytes are held back for the ".0". An exponent already marks a real number, so 100 becomes
  // "100.0" but 100000 stays "1e+05".
  auto r = std::to_chars(buf, buf + 62, d);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  for (std::size_t i = 0; i < n; ++i) {
    if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'E') return n;
  }
  buf[n++] = '.';
  buf[n++] = '0';
  return n;
}

}  // namespace

void append_f32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  out.append(buf, f32_chars(buf, f));
}

void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  out.append(buf, f64_chars(buf, d));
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

void TextOutput::key(std::string_view key) {
  // The key takes the comma and line break for the whole member; after_key_ then keeps
  // before_value() from adding them again.
  next_member();
  append_string(out_, key);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
  after_key_ = true;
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

// ---- CompactOutput ----

CompactOutput::CompactOutput(std::string& out) : out_(out) {
  // The string is resized, not just reserved, so that writes through pos_ stay within its size.
  // The caller must leave it alone while this writer lives, because pos_ and end_ point into its
  // memory.
  const std::size_t used = out_.size();
  // A buffer kept from the last snapshot has its room already.
  out_.resize(std::max(out_.capacity(), used + 256));
  pos_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void CompactOutput::finish() {
  out_.resize(static_cast<std::size_t>(pos_ - out_.data()));
  // With no room left, the next write goes through grow(), which enlarges the string again. A
  // second call, as from the destructor, changes nothing.
  end_ = pos_;
}

void CompactOutput::grow(std::size_t n) {
  // Resizing may move the memory, so the position is kept as an offset, and pointers taken from
  // room() earlier are no longer valid. With size 256, 250 used and n = 20, the new size is 526.
  const auto used = static_cast<std::size_t>(pos_ - out_.data());
  out_.resize(std::max(out_.size() * 2, used + n + 256));
  pos_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void CompactOutput::key(std::string_view key) {
  if (next_escape(key, 0) != key.size()) {
    known_key(key, key_text(key));
    return;
  }
  // Four more bytes: a comma, two quotation marks and the colon.
  char* at = room(key.size() + 4);
  if (!first_) *at++ = ',';
  first_ = false;
  *at++ = '"';
  at = put(at, key);
  *at++ = '"';
  *at++ = ':';
  pos_ = at;
  after_key_ = true;
}

void CompactOutput::integer(std::int64_t i) {
  // The longest 64-bit integer takes 20 characters, so std::to_chars cannot run out of room.
  char* at = value_room(24);
  pos_ = std::to_chars(at, at + 24, i).ptr;
}

void CompactOutput::unsigned_integer(std::uint64_t u) {
  char* at = value_room(24);
  pos_ = std::to_chars(at, at + 24, u).ptr;
}

void CompactOutput::f32(float f) {
  // Checked before value_room(), because null() calls that itself; calling it twice would use up
  // after_key_ and put a comma after the key.
  if (!std::isfinite(f)) {
    null();
    return;
  }
  char* at = value_room(64);
  pos_ = at + f32_chars(at, f);
}

void CompactOutput::f64(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  char* at = value_room(64);
  pos_ = at + f64_chars(at, d);
}

void CompactOutput::string(std::string_view s) {
  std::size_t i = next_escape(s, 0);
  char* at = value_room(s.size() + 2);
  *at++ = '"';
  if (i == s.size()) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at += s.size();
    *at++ = '"';
    pos_ = at;
    return;
  }
  // An escape costs at most six bytes for one.
  static const char* hex = "0123456789abcdef";
  std::size_t run = 0;
  for (; i < s.size(); i = next_escape(s, run)) {
    const auto c = static_cast<unsigned char>(s[i]);
    // room() returns pos_ and may move the buffer, so progress is stored first and `at` taken
    // anew. The first reservation counted one byte for each input byte, hence the new request for
    // the stretch plus the longest escape.
    pos_ = at;
    at = room(i - run + 6);
    if (i > run) std::memcpy(at, s.data() + run, i - run);
    at += i - run;
    run = i + 1;
    *at++ = '\\';
    switch (c) {
      case '"': *at++ = '"'; break;
      case '\\': *at++ = '\\'; break;
      case '\b': *at++ = 'b'; break;
      case '\t': *at++ = 't'; break;
      case '\n': *at++ = 'n'; break;
      case '\f': *at++ = 'f'; break;
      case '\r': *at++ = 'r'; break;
      default:
        *at++ = 'u';
        *at++ = '0';
        *at++ = '0';
        *at++ = hex[c >> 4];
        *at++ = hex[c & 0xF];
    }
  }
  pos_ = at;
  at = room(s.size() - run + 1);
  if (s.size() > run) std::memcpy(at, s.data() + run, s.size() - run);
  at += s.size() - run;
  *at++ = '"';
  pos_ = at;
}

// ---- ValueOutput ----

Value& ValueOutput::place(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  // Pointers in open_ point into their parents' vectors. They stay valid because only the
  // innermost container is added to, and by then its own children are closed. In an object key_ is
  // used up here, before a nested object sets its own keys; a repeated key replaces the earlier
  // value.
  Value& parent = *open_.back();
  if (parent.is_array()) return parent.push(std::move(v));
  return parent.set(std::move(key_), std::move(v));
}

// place() returns the value where it is stored, so later calls fill it there and closing only
// drops the pointer.
void ValueOutput::begin_object() { open_.push_back(&place(Value::object())); }
void ValueOutput::begin_array() { open_.push_back(&place(Value::array())); }
void ValueOutput::end_object() { open_.pop_back(); }
void ValueOutput::end_array() { open_.pop_back(); }
void ValueOutput::key(std::string_view key) { key_ = std::string(key); }
void ValueOutput::null() { place(Value()); }
void ValueOutput::boolean(bool b) { place(Value(b)); }
void ValueOutput::integer(std::int64_t i) { place(Value(i)); }
void ValueOutput::unsigned_integer(std::uint64_t u) { place(Value(u)); }
// Value's double constructor turns a number that is not finite into null, matching the text forms.
void ValueOutput::f32(float f) { place(Value(static_cast<double>(f))); }
void ValueOutput::f64(double d) { place(Value(d)); }
void ValueOutput::string(std::string_view s) { place(Value(s)); }

}  // namespace lvx::json
