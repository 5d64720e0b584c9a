#pragma once
// The three written forms. Text writers append straight to the caller's buffer:
//   file form     indented by two blanks a level, "key": value, no line break at the end
//   compact form  no white space at all
// The value form builds a Value instead (its objects sort their keys).
// Single-precision numbers are written as the shortest text that reads back ("0.35",
// "1.0"); a number that is not finite is written as null.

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
};

enum class Layout : std::uint8_t { file, compact };

class TextOutput final : public Output {
 public:
  TextOutput(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::file) {}

  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void integer(std::int64_t i) override;
  void unsigned_integer(std::uint64_t u) override;
  void f32(float f) override;
  void f64(double d) override;
  void string(std::string_view s) override;

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line(std::size_t level);

  std::string& out_;
  bool pretty_;
  // Per open container: whether nothing has been written into it yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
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
