#pragma once
// The three written forms. Text writers write straight into the caller's buffer:
//   file form     indented by two blanks a level, "key": value, no line break at the end
//   compact form  no white space at all (TextOutput, or the faster CompactOutput)
// The value form builds a Value instead (its objects sort their keys).
// Single-precision numbers are written as the shortest text that reads back ("0.35",
// "1.0"); a number that is not finite is written as null.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace lvx::json {

class Output {
 public:
  virtual ~Output() = default;
  virtual void begin_object() = 0;
  // Inside an object: the next member's key; its value follows.
  virtual void key(std::string_view key) = 0;
  // The same, for a key whose text form is known already: `key_text` is the key as a JSON
  // string followed by ':' (see key_text()). Records make it once, not per write.
  virtual void known_key(std::string_view key, std::string_view /*key_text*/) { this->key(key); }
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(std::int64_t i) = 0;
  virtual void unsigned_integer(std::uint64_t u) = 0;
  virtual void f32(float f) = 0;
  virtual void f64(double d) = 0;
  virtual void string(std::string_view s) = 0;

  void number(const Number& n);
  // Writes a Value as it is (its members in their sorted order).
  void value(const Value& v);

  // The compact writer behind this output, or none: lets a record write its members
  // without a virtual call per token.
  virtual class CompactOutput* as_compact() { return nullptr; }
};

// The key as a JSON string followed by ':', as known_key takes it.
std::string key_text(std::string_view key);

// A key written into the program, whose text form the compiler makes: key<"mode">(out).
template <std::size_t N>
struct FixedKey {
  char text[N + 2] = {};  // the quoted key and ':'

  constexpr FixedKey(const char (&key)[N]) {  // implicit: made from the literal
    text[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const auto c = static_cast<unsigned char>(key[i]);
      if (c < 0x20 || c == '"' || c == '\\') throw "a fixed key must not need an escape";
      text[i + 1] = key[i];
    }
    text[N] = '"';
    text[N + 1] = ':';
  }
  constexpr std::string_view key() const { return {text + 1, N - 1}; }
  constexpr std::string_view key_text() const { return {text, N + 2}; }
};

// Into the compact writer itself, the call is direct.
template <FixedKey K, class O>
void key(O& out) {
  out.known_key(K.key(), K.key_text());
}

enum class Layout : std::uint8_t { file, compact };

// Appends to the caller's buffer as it goes, so the buffer always holds what was written so
// far.
class TextOutput final : public Output {
 public:
  TextOutput(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::file) {}

  void begin_object() override { open('{'); }
  void key(std::string_view key) override;
  void known_key(std::string_view, std::string_view key_text) override {
    next_member();
    out_.append(key_text);
    if (pretty_) out_.push_back(' ');
    after_key_ = true;
  }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void null() override {
    before_value();
    out_.append("null", 4);
  }
  void boolean(bool b) override {
    before_value();
    if (b) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
  }
  void integer(std::int64_t i) override;
  void unsigned_integer(std::uint64_t u) override;
  void f32(float f) override;
  void f64(double d) override;
  void string(std::string_view s) override;

 private:
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    next_member();
  }
  // A comma unless this is the first thing in its container; a line of its own in the file form.
  void next_member() {
    if (!first_) out_.push_back(',');
    first_ = false;
    if (pretty_) new_line(depth_);
  }
  void open(char bracket) {
    before_value();
    out_.push_back(bracket);
    outer_first_.push_back(first_);
    first_ = true;
    ++depth_;
  }
  void close(char bracket) {
    const bool was_empty = first_;
    --depth_;
    first_ = outer_first_.back() != 0;
    outer_first_.pop_back();
    if (!was_empty && pretty_) new_line(depth_);
    out_.push_back(bracket);
  }
  void new_line(std::size_t level);

  std::string& out_;
  bool pretty_;
  bool first_ = true;  // nothing written yet into the innermost open container
  bool after_key_ = false;
  std::size_t depth_ = 0;
  // Per enclosing container: whether nothing had been written into it yet.
  std::vector<unsigned char> outer_first_;
};

// The compact form, written straight into the buffer's memory: the snapshot is ten thousand
// tokens, ten times a second, and a string append per token costs more than the rest. The
// buffer holds spare room while writing; the text stands alone in it (after what it held
// before) only once finish() has run, which the destructor does as well.
class CompactOutput final : public Output {
 public:
  explicit CompactOutput(std::string& out);
  ~CompactOutput() override { finish(); }
  CompactOutput(const CompactOutput&) = delete;
  CompactOutput& operator=(const CompactOutput&) = delete;

  // Cuts the buffer to what was written. Writing may go on after it.
  void finish();

  void begin_object() override { open('{'); }
  void key(std::string_view key) override;
  void known_key(std::string_view, std::string_view key_text) override {
    char* at = room(key_text.size() + 1);
    if (!first_) *at++ = ',';
    first_ = false;
    at = put(at, key_text);
    pos_ = at;
    after_key_ = true;
  }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void null() override { word("null", 4); }
  void boolean(bool b) override {
    if (b) {
      word("true", 4);
    } else {
      word("false", 5);
    }
  }
  void integer(std::int64_t i) override;
  void unsigned_integer(std::uint64_t u) override;
  void f32(float f) override;
  void f64(double d) override;
  void string(std::string_view s) override;
  CompactOutput* as_compact() override { return this; }

 private:
  // At least n bytes free at the returned place, which is pos_.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
    return pos_;
  }
  void grow(std::size_t n);
  static char* put(char* at, std::string_view s) {
    for (char c : s) *at++ = c;
    return at;
  }
  // Before a value: the comma between items, unless it follows its key. Room for `n` more
  // bytes is made as well; the place to write them is returned.
  char* value_room(std::size_t n) {
    char* at = room(n + 1);
    if (after_key_) {
      after_key_ = false;
    } else if (depth_ != 0) {
      if (!first_) *at++ = ',';
      first_ = false;
    }
    return at;
  }
  void word(const char* text, std::size_t n) {
    char* at = value_room(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = text[i];
    pos_ = at + n;
  }
  void open(char bracket) {
    char* at = value_room(1);
    *at++ = bracket;
    pos_ = at;
    outer_first_.push_back(first_);
    first_ = true;
    ++depth_;
  }
  void close(char bracket) {
    --depth_;
    first_ = outer_first_.back() != 0;
    outer_first_.pop_back();
    *room(1) = bracket;
    ++pos_;
  }

  std::string& out_;
  char* pos_ = nullptr;  // the next byte to write, inside out_
  char* end_ = nullptr;  // the end of out_'s room
  bool first_ = true;    // nothing written yet into the innermost open container
  bool after_key_ = false;
  std::size_t depth_ = 0;
  std::vector<unsigned char> outer_first_;
};

class ValueOutput final : public Output {
 public:
  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void integer(std::int64_t i) override;
  void unsigned_integer(std::uint64_t u) override;
  // Held as the double of exactly the same value (0.4f as 0.4000000059604645).
  void f32(float f) override;
  void f64(double d) override;
  void string(std::string_view s) override;

  Value take() { return std::move(root_); }

 private:
  Value& place(Value v);

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

// Appends a JSON string: the quotation mark and backslash escaped, \b \t \n \f \r, other
// control characters as \u00xx, everything else as it is.
void append_string(std::string& out, std::string_view s);
// Appends the shortest text that reads back to `f` ("1.0" keeps its fraction), or null.
void append_f32(std::string& out, float f);
void append_f64(std::string& out, double d);

}  // namespace lvx::json
