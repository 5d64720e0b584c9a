#pragma once
// The strict JSON readers: a pull reader over text that knows its line and column, and one
// over a Value that has no position. Both hand out the same tokens through Input, so every
// codec is written once for both. Reading errors are lvx::Error values whose payload is a
// ReadError; the text of an error met in text ends with " at line L column C".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace lvx::json {

enum class ErrorKind : std::uint8_t {
  syntax,         // not JSON, ends early, text after the value, nested too deep
  type,           // "invalid type: {found}, expected {what}"
  value,          // "invalid value: {found}, expected {what}"
  length,         // "invalid length {n}, expected {what}"
  missing_key,    // "missing field `{key}`"
  duplicate_key,  // "duplicate field `{key}`"
  unknown_name,   // "unknown variant `{name}`, expected {names}"
};

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes of the line up to and including the last one looked at
};

// The payload of every reading error.
struct ReadError {
  ErrorKind kind = ErrorKind::syntax;
  std::string message;              // without the position
  std::optional<Position> position;  // only for errors met in text
};

// Builds the lvx::Error of a reading error; its text is the message and the position.
Error make_read_error(ReadError error);
// The reading error inside `error`, or nullptr when it is some other failure.
const ReadError* read_error(const Error& error);

// Nesting deeper than this is a syntax error ("recursion limit exceeded").
inline constexpr std::size_t kMaxDepth = 128;

// One step of a pull read: a whole scalar, or the opening bracket of an array or object.
struct Token {
  Kind kind = Kind::null;
  bool boolean = false;
  Number number;
  // A number's own text when it came from text (for exact single-precision rounding).
  std::string_view number_text;
  // A string's content; valid until the next call on the Input.
  std::string_view string;
};

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map": how the errors name a value that was found.
std::string describe(const Token& token);
// A double as the errors show it: shortest form that reads back, a whole value with ".0".
std::string describe_real(double d);

class Input {
 public:
  virtual ~Input() = default;

  // Takes the next value: a scalar whole, or the bracket that opens an array or object.
  // After an opening bracket the caller goes on with more_items or next_key until the
  // container closes (or gives up the whole read on an error).
  virtual Result<Token> next() = 0;
  // Inside an array: true when another element follows, false once the array is closed.
  virtual Result<bool> more_items() = 0;
  // Inside an object: the next member's key (valid until the next call), or none once the
  // object is closed. Its value must be taken, skipped or read next.
  virtual Result<std::optional<std::string_view>> next_key() = 0;
  // Skips the next value whole, whatever it holds.
  virtual Status skip() = 0;
  // Takes the next value whole.
  virtual Result<Value> take_value() = 0;
  // Takes the next value when it is null and says so; otherwise leaves it.
  virtual Result<bool> take_null() = 0;
  // The number of members of the object just opened, where that is known (from a value).
  virtual std::optional<std::size_t> open_object_size() const { return std::nullopt; }

  // A reading error at the place where the input stands (text only has places).
  virtual Error error(ErrorKind kind, std::string message) = 0;
  // Gives an error made elsewhere (inside a mixed-in record) this input's place, when it
  // has none yet.
  virtual Error locate(Error error) = 0;
  // A value of the wrong kind where an enumeration name was expected.
  virtual Error not_a_name(const Token& token) = 0;
  // An object form of an enumeration with no member or more than one.
  virtual Error not_one_member() = 0;
  // A positional array with an element beyond the record's last key.
  virtual Error array_too_long() = 0;

  Error type_error(const Token& found, std::string_view expected);
  Error value_error(const Token& found, std::string_view expected);
};

// Reads JSON text. Takes a view of the text, which must outlive the reader.
class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text) : text_(text) {}

  Result<Token> next() override;
  Result<bool> more_items() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status skip() override;
  Result<Value> take_value() override;
  Result<bool> take_null() override;
  Error error(ErrorKind kind, std::string message) override;
  Error locate(Error error) override;
  Error not_a_name(const Token& token) override;
  Error not_one_member() override;
  Error array_too_long() override;

  // After the one value: only white space may follow ("trailing characters").
  Status finish();
  Position position() const;

 private:
  Status begin_value();
  Status take_colon();
  Result<Token> take_number();
  Result<std::string_view> take_string();
  Status take_literal(std::string_view word);
  Error syntax(std::string_view message) { return error(ErrorKind::syntax, std::string(message)); }
  // A syntax error about the byte the reader is looking at.
  Error syntax_here(std::string_view message);
  void skip_space();
  bool at_end() const { return pos_ >= text_.size(); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  // Per open container: whether its first element or member is still to come.
  bool first_[kMaxDepth + 1] = {};
  std::size_t depth_ = 0;
  bool colon_pending_ = false;
};

// Reads a Value. The value must outlive the reader.
class ValueInput final : public Input {
 public:
  explicit ValueInput(const Value& value) : root_(&value) {}
  // Starts inside an object whose members are given (the members may repeat keys).
  static ValueInput inside_object(std::span<const Member> members);

  Result<Token> next() override;
  Result<bool> more_items() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status skip() override;
  Result<Value> take_value() override;
  Result<bool> take_null() override;
  std::optional<std::size_t> open_object_size() const override;
  Error error(ErrorKind kind, std::string message) override;
  Error locate(Error error) override { return error; }
  Error not_a_name(const Token& token) override;
  Error not_one_member() override;
  Error array_too_long() override;

 private:
  struct Frame {
    std::span<const Value> items;
    std::span<const Member> members;
    bool is_object = false;
    std::size_t index = 0;
    bool started = false;
  };
  ValueInput() = default;
  const Value* take_next();

  const Value* root_ = nullptr;
  std::vector<Frame> frames_;
};

// Whether `text` is wholly valid UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

// Reads JSON text that holds exactly one value.
Result<Value> parse_value(std::string_view text);

}  // namespace lvx::json
