/*
 * Takes JSON apart one token at a time, either from text or from a Value already in memory, and
 * builds the errors for both. A caller opens a container with next() and then calls more_items()
 * or next_key() before each element or member, because those calls consume the commas, keys and
 * closing brackets. Between calls the text reader keeps its byte position, a first-item flag for
 * each open level and a note that a colon is still due after a key. The Value reader keeps a stack
 * of open containers and a pointer to the one value that is due next.
 */
#include "common/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace lvx::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the UTF-8 sequence starting at `at`, or 0 when it is not valid UTF-8.
std::size_t utf8_length(std::string_view s, std::size_t at) {
  // Past the end this gives 0x100, which lies outside each range tested below and is no
  // continuation byte either, so a cut-off sequence gives 0 without separate length checks.
  auto byte = [&](std::size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100u; };
  auto cont = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
  unsigned b0 = byte(at);
  unsigned b1 = byte(at + 1);
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2. An
  // ASCII byte matches no branch and gives 0 as well, so callers must deal with bytes below 0x80
  // first.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
    // encode a surrogate, U+D800 to U+DFFF.
    bool ok1 = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : cont(at + 1);
    return ok1 && cont(at + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF, the last code point.
    bool ok1 = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF) : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F) : cont(at + 1);
    return ok1 && cont(at + 2) && cont(at + 3) ? 4 : 0;
  }
  return 0;
}

// Does not check cp, so the caller must have ruled out surrogates and values above U+10FFFF. For
// example U+00EB gives 0xC0 | 3 and 0x80 | 0x2B, the bytes C3 AB.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string as the errors show it: in quotation marks, with the quotation mark, the
// backslash and control characters escaped.
std::string quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters; unsigned, they are copied as they are.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

Error make_read_error(ReadError error) {
  // The text is put together before error is moved into the payload; the payload keeps the bare
  // message, so a position can still be added later.
  std::string text = error.message;
  if (error.position) {
    text += " at line " + std::to_string(error.position->line) + " column " + std::to_string(error.position->column);
  }
  return Error(std::move(text)).with_payload(std::move(error));
}

const ReadError* read_error(const Error& error) { return error.payload<ReadError>(); }

std::string describe_real(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation writes out all the zeros, but even the largest and smallest doubles need fewer
  // than 400 characters, so to_chars has room enough.
  char buf[1100];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  // 5 comes out of to_chars as "5" and is shown as "5.0", which tells it from the integer 5.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string describe(const Token& token) {
  switch (token.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return token.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::number:
      switch (token.number.form) {
        case Number::Form::unsigned_integer: return "integer `" + std::to_string(token.number.u) + "`";
        case Number::Form::negative_integer: return "integer `" + std::to_string(token.number.i) + "`";
        case Number::Form::real: return "floating point `" + describe_real(token.number.d) + "`";
      }
      break;
    case Kind::string: return "string " + quoted(token.string);
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

Error Input::type_error(const Token& found, std::string_view expected) {
  return error(ErrorKind::type, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error Input::value_error(const Token& found, std::string_view expected) {
  return error(ErrorKind::value, "invalid value: " + describe(found) + ", expected " + std::string(expected));
}

// ---- TextInput ----

Position TextInput::position() const {
  // Counts lines from the start of the text on each call, so reading itself pays nothing for
  // positions and the cost falls on errors.
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  // pos_ is the number of bytes consumed, so the column is that of the last consumed byte, counted
  // from 1, and is 0 right after a newline.
  p.column = pos_ - line_start;
  return p;
}

Error TextInput::error(ErrorKind kind, std::string message) {
  return make_read_error(ReadError{kind, std::move(message), position()});
}

Error TextInput::locate(Error e) {
  const ReadError* r = read_error(e);
  // Failures of another sort, and errors that already have a place, go through unchanged, so the
  // innermost position wins.
  if (r == nullptr || r->position) return e;
  ReadError copy = *r;
  copy.position = position();
  return make_read_error(std::move(copy));
}

Error TextInput::syntax_here(std::string_view message) {
  // Steps over the offending byte so that the column names it: in `[1 2]` the 2 is at index 3 and
  // the error says column 4. At the end of the text there is no byte to step over.
  if (!at_end()) ++pos_;
  return syntax(message);
}

Error TextInput::not_a_name(const Token&) { return syntax("expected value"); }
Error TextInput::not_one_member() { return syntax("expected value"); }
Error TextInput::array_too_long() { return syntax_here("trailing characters"); }

void TextInput::skip_space() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

Status TextInput::take_colon() {
  // Cleared before anything is read, so the colon is asked for once, and values nested in this one
  // do not look for it again.
  colon_pending_ = false;
  skip_space();
  if (at_end()) return syntax("EOF while parsing an object");
  if (text_[pos_] != ':') return syntax_here("expected `:`");
  ++pos_;
  return {};
}

Status TextInput::begin_value() {
  // On success pos_ stands on a byte that exists, which is why next() and take_null() index the
  // text without a check of their own.
  if (colon_pending_) LVX_TRY(take_colon());
  skip_space();
  if (at_end()) return syntax("EOF while parsing a value");
  return {};
}

Status TextInput::take_literal(std::string_view word) {
  // Goes byte by byte so that the error lands on the first wrong one: `nulx` fails at column 4.
  // What follows the word is not looked at; in `nullx` the x is left for the next call to refuse.
  for (char c : word) {
    if (at_end()) return syntax("EOF while parsing a value");
    if (text_[pos_] != c) return syntax_here("expected ident");
    ++pos_;
  }
  return {};
}

Result<Token> TextInput::next() {
  LVX_TRY(begin_value());
  Token t;
  switch (text_[pos_]) {
    case '{':
    case '[':
      // Must come before depth_ grows: first_ has kMaxDepth + 1 entries and entry 0 stands for no
      // container, so 128 is the last usable index. The limit also bounds the recursion of skip()
      // and take_value().
      if (depth_ >= kMaxDepth) return syntax_here("recursion limit exceeded");
      t.kind = text_[pos_] == '{' ? Kind::object : Kind::array;
      ++pos_;
      first_[++depth_] = true;
      return t;
    case '"': {
      LVX_TRY_ASSIGN(t.string, take_string());
      t.kind = Kind::string;
      return t;
    }
    case 't':
      LVX_TRY(take_literal("true"));
      t.kind = Kind::boolean;
      t.boolean = true;
      return t;
    case 'f':
      LVX_TRY(take_literal("false"));
      t.kind = Kind::boolean;
      return t;
    case 'n':
      LVX_TRY(take_literal("null"));
      // A fresh Token already has the kind null.
      return t;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return take_number();
      return syntax_here("expected value");
  }
}

// Walks the number by the JSON grammar first and converts afterwards, so the conversion functions
// see only well-formed text. Called with pos_ on a minus sign or a digit.
Result<Token> TextInput::take_number() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (at_end()) return syntax("EOF while parsing a value");
  const std::size_t int_start = pos_;
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone before the point or exponent: `0` and `0.5` pass, `01` does
    // not.
    if (!at_end() && is_digit(text_[pos_])) return syntax_here("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  } else {
    return syntax_here("invalid number");
  }
  const std::size_t int_end = pos_;
  bool real = false;
  std::size_t fraction_start = 0;
  if (!at_end() && text_[pos_] == '.') {
    real = true;
    // A fraction can't begin at index 0, since a digit and the point come before it, so 0 is free
    // to mean that there is none.
    fraction_start = ++pos_;
    if (at_end()) return syntax("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return syntax_here("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  long exponent = 0;
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    real = true;
    ++pos_;
    bool exp_negative = false;
    // Steps over either sign, but only a minus sets the flag.
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) exp_negative = text_[pos_++] == '-';
    if (at_end()) return syntax("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return syntax_here("invalid number");
    while (!at_end() && is_digit(text_[pos_])) {
      // Further digits are passed over once the value has reached 100000, so it stays below
      // 1,000,000 and can't overflow a long, while being far outside the exponents of a double.
      if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }

  Token t;
  t.kind = Kind::number;
  t.number_text = text_.substr(start, pos_ - start);
  if (!real) {
    std::uint64_t u = 0;
    // Converts the digits without their sign, so one unsigned conversion serves both signs.
    auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, u);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (r.ec == std::errc() && !negative) {
      t.number = Number::of_unsigned(u);
      return t;
    }
    // The magnitude 2^63 fits no int64_t, so -9223372036854775808 is given directly instead of by
    // negation. One further, -9223372036854775809 fails this test and goes on to the double below.
    if (r.ec == std::errc() && u <= kMinMagnitude) {
      t.number = Number::of_signed(u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u));
      return t;
    }
    // Whole numbers beyond 64 bits are kept as doubles.
  }
  double d = 0;
  auto r = std::from_chars(t.number_text.data(), t.number_text.data() + t.number_text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range is an error; below it is zero. The decimal magnitude tells
    // which: the exponent plus the digits before the point (or minus the zeros after it).
    long magnitude = exponent;
    // With `1e400` the sum is 400 + 1, above zero, so it is an error; with `1e-400` it is -400 + 1
    // = -399, so the number becomes zero. For `0.01e-400` the one zero after the point makes it
    // -401.
    if (text_[int_start] != '0') {
      magnitude += static_cast<long>(int_end - int_start);
    } else if (fraction_start != 0) {
      std::size_t i = fraction_start;
      while (i < text_.size() && text_[i] == '0') ++i;
      magnitude -= static_cast<long>(i - fraction_start);
    }
    if (magnitude > 0) return syntax("number out of range");
    // The sign outlives the underflow: `-1e-400` gives -0.0.
    d = negative ? -0.0 : 0.0;
  }
  t.number = Number::of_real(d);
  return t;
}

// Called with pos_ on the opening quotation mark. A string without escapes is returned as a view
// into the text itself, with no copy. At the first escape the content moves to scratch_, and the
// view returned then holds only until another string with escapes is read.
Result<std::string_view> TextInput::take_string() {
  const std::size_t start = ++pos_;
  bool escaped = false;
  // Start of the stretch not yet copied to scratch_. In `a\tb` the a is copied at the backslash,
  // the tab is added, and the b is copied at the closing quotation mark.
  std::size_t run = start;
  while (true) {
    if (at_end()) return syntax("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!escaped) {
        std::string_view s = text_.substr(start, pos_ - start);
        ++pos_;
        return s;
      }
      scratch_.append(text_.substr(run, pos_ - run));
      ++pos_;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        scratch_.clear();
      }
      scratch_.append(text_.substr(run, pos_ - run));
      ++pos_;
      if (at_end()) return syntax("EOF while parsing a string");
      // pos_ moves past the letter before it is judged, so the error for a bad escape has the
      // column of that letter.
      const char e = text_[pos_++];
      switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          // Reads four hex digits, stepping over each before testing it, so a wrong digit is the
          // byte the error points to.
          auto hex4 = [&]() -> Result<std::uint32_t> {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
              if (at_end()) return syntax("EOF while parsing a string");
              int h = hex_digit(text_[pos_++]);
              if (h < 0) return syntax("invalid escape");
              v = v * 16 + static_cast<std::uint32_t>(h);
            }
            return v;
          };
          LVX_TRY_ASSIGN(std::uint32_t cp, hex4());
          // A low surrogate is valid only as the second half of a pair, which is read below, so
          // one met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const std::string_view rest = text_.substr(pos_);
            // When the text stops where the second half could still begin, the error is an early
            // end and not a lone surrogate.
            if (rest.empty() || rest == "\\") return syntax("EOF while parsing a string");
            if (!rest.starts_with("\\u")) return syntax("lone leading surrogate in hex escape");
            pos_ += 2;
            LVX_TRY_ASSIGN(std::uint32_t low, hex4());
            if (low < 0xDC00 || low > 0xDFFF) return syntax("invalid unicode code point");
            // Each half carries ten bits: D83C and DFA4 give 0x10000 + (0x3C << 10) + 0x3A4 =
            // 0x1F3A4.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(scratch_, cp);
          break;
        }
        default:
          return syntax("invalid escape");
      }
      run = pos_;
      continue;
    }
    // Control characters must be written as escapes, so a raw newline or tab inside a string is an
    // error.
    if (c < 0x20) {
      ++pos_;
      return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      std::size_t n = utf8_length(text_, pos_);
      if (n == 0) {
        ++pos_;
        return syntax("invalid unicode code point");
      }
      // Valid multi-byte characters are only stepped over; they stay part of the current run and
      // are copied with it if a copy is needed.
      pos_ += n;
      continue;
    }
    ++pos_;
  }
}

Result<bool> TextInput::more_items() {
  skip_space();
  if (at_end()) return syntax("EOF while parsing a list");
  const char c = text_[pos_];
  // Read and cleared at once, before the byte is judged, so later calls at this depth require a
  // comma. The entry is set again when next() opens a container at the same depth.
  const bool first = first_[depth_];
  first_[depth_] = false;
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  // The first element has no comma before it, and its first byte is left for next() to judge.
  if (first) return true;
  if (c != ',') return syntax_here("expected `,` or `]`");
  ++pos_;
  skip_space();
  if (at_end()) return syntax("EOF while parsing a value");
  // Looks past the comma so that `[1,]` is reported as a trailing comma, and not by next() as a
  // missing value.
  if (text_[pos_] == ']') return syntax_here("trailing comma");
  return true;
}

Result<std::optional<std::string_view>> TextInput::next_key() {
  skip_space();
  if (at_end()) return syntax("EOF while parsing an object");
  char c = text_[pos_];
  const bool first = first_[depth_];
  first_[depth_] = false;
  if (c == '}') {
    ++pos_;
    --depth_;
    return std::optional<std::string_view>();
  }
  if (!first) {
    if (c != ',') return syntax_here("expected `,` or `}`");
    ++pos_;
    skip_space();
    if (at_end()) return syntax("EOF while parsing a value");
    // Read again because c still held the comma; the tests for a closing brace and for the opening
    // quotation mark need the byte after it.
    c = text_[pos_];
    if (c == '}') return syntax_here("trailing comma");
  }
  if (c != '"') return syntax_here("key must be a string");
  LVX_TRY_ASSIGN(std::string_view key, take_string());
  // The colon is left for whichever call takes the value, through begin_value(), so an error about
  // it arises there and not here.
  colon_pending_ = true;
  return std::optional<std::string_view>(key);
}

// Skipped text is still read token by token, so malformed JSON inside it fails just as it would
// when taken.
Status TextInput::skip() {
  LVX_TRY_ASSIGN(Token t, next());
  if (t.kind == Kind::array) {
    while (true) {
      LVX_TRY_ASSIGN(bool more, more_items());
      if (!more) break;
      LVX_TRY(skip());
    }
  } else if (t.kind == Kind::object) {
    while (true) {
      LVX_TRY_ASSIGN(auto key, next_key());
      if (!key) break;
      LVX_TRY(skip());
    }
  }
  return {};
}

Result<Value> TextInput::take_value() {
  LVX_TRY_ASSIGN(Token t, next());
  switch (t.kind) {
    case Kind::null: return Value();
    case Kind::boolean: return Value(t.boolean);
    case Kind::number: return Value(t.number);
    case Kind::string: return Value(t.string);
    case Kind::array: {
      std::vector<Value> items;
      while (true) {
        LVX_TRY_ASSIGN(bool more, more_items());
        if (!more) break;
        LVX_TRY_ASSIGN(Value v, take_value());
        items.push_back(std::move(v));
      }
      return Value::array(std::move(items));
    }
    case Kind::object: {
      std::vector<Member> members;
      while (true) {
        LVX_TRY_ASSIGN(auto key, next_key());
        if (!key) break;
        // Copied before the value is read, because the key may be a view of scratch_, which an
        // escaped string inside the value would overwrite.
        std::string name(*key);
        LVX_TRY_ASSIGN(Value v, take_value());
        members.emplace_back(std::move(name), std::move(v));
      }
      return Value::object(std::move(members));
    }
  }
  return Value();
}

// Even when the answer is false, the colon and the white space before the value have been
// consumed; the following next() carries on from there. A value that starts with n but isn't null
// is an error, not false.
Result<bool> TextInput::take_null() {
  LVX_TRY(begin_value());
  if (text_[pos_] != 'n') return false;
  LVX_TRY(take_literal("null"));
  return true;
}

Status TextInput::finish() {
  skip_space();
  if (!at_end()) return syntax_here("trailing characters");
  return {};
}

// ---- ValueInput ----

ValueInput ValueInput::inside_object(std::span<const Member> members) {
  ValueInput in;
  in.frames_.push_back(Frame{{}, members, true, 0, true});
  return in;
}

const Value* ValueInput::take_next() {
  const Value* v = root_;
  // Handing the value over clears the pointer, so each one can be taken once. A second take
  // without more_items() or next_key() in between finds nothing and its caller reports an error.
  root_ = nullptr;
  return v;
}

Result<Token> ValueInput::next() {
  const Value* v = take_next();
  if (v == nullptr) return error(ErrorKind::syntax, "expected value");
  Token t;
  t.kind = v->kind();
  switch (t.kind) {
    case Kind::null: break;
    case Kind::boolean: t.boolean = *v->as_bool(); break;
    case Kind::number: t.number = *v->as_number(); break;
    case Kind::string: t.string = *v->as_string(); break;
    // Opening a container only pushes a frame; more_items() and next_key() then make its entries
    // due one by one, so no recursion is needed here.
    case Kind::array: frames_.push_back(Frame{v->items(), {}, false, 0, false}); break;
    case Kind::object: frames_.push_back(Frame{{}, v->members(), true, 0, false}); break;
  }
  return t;
}

Result<bool> ValueInput::more_items() {
  // Needs an open array: the innermost frame is used unchecked. On false that frame is gone, and
  // the next call concerns the container around it.
  Frame& f = frames_.back();
  if (f.index < f.items.size()) {
    root_ = &f.items[f.index++];
    return true;
  }
  frames_.pop_back();
  return false;
}

Result<std::optional<std::string_view>> ValueInput::next_key() {
  Frame& f = frames_.back();
  if (f.index < f.members.size()) {
    const Member& m = f.members[f.index++];
    root_ = &m.second;
    return std::optional<std::string_view>(m.first);
  }
  frames_.pop_back();
  return std::optional<std::string_view>();
}

Status ValueInput::skip() {
  // Dropping the pointer skips the whole subtree at once, since nothing below it has been opened.
  const Value* v = take_next();
  if (v == nullptr) return error(ErrorKind::syntax, "expected value");
  return {};
}

Result<Value> ValueInput::take_value() {
  const Value* v = take_next();
  if (v == nullptr) return error(ErrorKind::syntax, "expected value");
  // Copies the subtree, because the source is const and stays with its owner.
  return *v;
}

Result<bool> ValueInput::take_null() {
  // A value that isn't null stays due for the next call. With nothing due the answer is false too,
  // and the error comes from the call that follows.
  if (root_ == nullptr || !root_->is_null()) return false;
  root_ = nullptr;
  return true;
}

std::optional<std::size_t> ValueInput::open_object_size() const {
  if (frames_.empty() || !frames_.back().is_object) return std::nullopt;
  // The full count of the innermost open object, not what is left of it, and repeated keys count
  // each time.
  return frames_.back().members.size();
}

Error ValueInput::error(ErrorKind kind, std::string message) {
  return make_read_error(ReadError{kind, std::move(message), std::nullopt});
}

Error ValueInput::not_a_name(const Token& token) { return type_error(token, "string or map"); }

Error ValueInput::not_one_member() {
  return error(ErrorKind::value, "invalid value: map, expected map with a single key");
}

Error ValueInput::array_too_long() {
  // Takes the length from the innermost frame, so it must be called while the array is open,
  // before more_items() has returned false and removed it.
  return error(ErrorKind::length,
               "invalid length " + std::to_string(frames_.back().items.size()) + ", expected fewer elements in array");
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII is handled here because utf8_length() gives 0 for it, which would read as invalid.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Result<Value> parse_value(std::string_view text) {
  TextInput in(text);
  LVX_TRY_ASSIGN(Value v, in.take_value());
  // Without this the first value would be accepted whatever followed: `1 2` reads the 1 and fails
  // here at column 3.
  LVX_TRY(in.finish());
  return v;
}

}  // namespace lvx::json
