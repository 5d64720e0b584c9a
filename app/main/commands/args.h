#pragma once
// The arguments of one command call, read one by one in the command's order. Context
// arguments (`host`, `app`) come from the dispatcher; the others from the payload object
// by key. The first argument that cannot be read ends the call with
// "invalid args `{key}` for command `{name}`: {reason}".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/main/dispatch.h"
#include "app/records/enums.h"
#include "app/records/party.h"
#include "app/records/songs.h"
#include "common/json.h"
#include "common/result.h"

namespace lvx {

enum class ArgKind : std::uint8_t {
  Host,
  App,
  Text,
  Bool,
  U64,
  U32,
  Size,
  OptionalText,
  Texts,
  Object,
  Wish,
  Gap,
  HouseRules,
  TuningPatch,
  VocalMode,
  Jingle,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

inline constexpr ArgSpec kHostArg{"host", ArgKind::Host};
inline constexpr ArgSpec kAppArg{"app", ArgKind::App};

// Whether the argument is read from the payload (not from the dispatcher's context).
constexpr bool from_payload(ArgKind kind) { return kind != ArgKind::Host && kind != ArgKind::App; }

using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, std::uint32_t,
                              std::optional<std::string>, std::vector<std::string>, json::Value, Wish, Gap,
                              HouseRules, TuningPatch, VocalMode, Jingle>;

// A body asked for an argument its command does not declare, or as another kind: a fault
// of the table, which the task turns into a failed call.
class ArgumentMisuse : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What a command body receives: its read arguments by key, and the context.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, CommandContext& context) : command_(command), context_(context) {}

  std::string_view command() const { return command_; }
  CommandContext& context() const { return context_; }
  Host& host() const;
  AppHandle& app() const { return context_.app(); }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  bool flag(std::string_view key) const { return get<bool>(key); }
  std::uint64_t u64(std::string_view key) const { return get<std::uint64_t>(key); }
  std::uint32_t u32(std::string_view key) const { return get<std::uint32_t>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  const std::vector<std::string>& texts(std::string_view key) const { return get<std::vector<std::string>>(key); }
  const json::Value& object(std::string_view key) const { return get<json::Value>(key); }
  template <class T>
  const T& record(std::string_view key) const {
    return get<T>(key);
  }

  // Used by read_args.
  void set_host(std::shared_ptr<Host> host) { host_ = std::move(host); }
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

 private:
  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k != key) continue;
      if (const T* held = std::get_if<T>(&v)) return *held;
      break;
    }
    throw ArgumentMisuse("command " + std::string(command_) + " has no argument " + std::string(key) +
                         " of that kind");
  }

  std::string_view command_;
  CommandContext& context_;
  std::shared_ptr<Host> host_;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads one payload argument of that kind from the payload's member (null: the key is
// missing); the error is the reason, without the envelope.
Result<ArgValue> read_payload_arg(std::string_view command, const ArgSpec& spec, const json::Value* member);

// Reads the arguments in order into `out`. The error's text is the whole envelope.
Status read_args(std::string_view command, std::span<const ArgSpec> specs, const CommandPayload& payload,
                 CommandArgs& out);

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace lvx
