/*
 * Turns a command's argument specs and its raw payload into typed values that the command body
 * later looks up by key. read_args walks the specs in order: a host comes from the context, an app
 * needs no reading, and the rest go through read_payload_arg, which picks a JSON reader by kind.
 * Lower functions return only a reason; read_args wraps it with key and command and stops there,
 * so `out` may already hold the arguments read before the failure.
 */
#include "app/main/commands/args.h"

#include "common/json_reader.h"

namespace lvx {
namespace {

// T also fixes which alternative of ArgValue is filled. CommandArgs::get asks for exactly that
// alternative, so the type used here must match the getter the body calls.
template <class T>
Result<ArgValue> read_as(const json::Value& value) {
  Result<T> read = json::read<T>(value);
  if (!read.ok()) return std::move(read).error();
  return ArgValue(std::move(read).value());
}

// Keeps the object as parsed, leaving its keys to the body. For anything else the first token
// serves only to word the error: `[]` gives "invalid type: sequence, expected a map".
Result<ArgValue> read_object(const json::Value& value) {
  if (!value.is_object()) {
    json::ValueInput in(value);
    Result<json::Token> token = in.next();
    if (!token.ok()) return std::move(token).error();
    return in.type_error(token.value(), "a map");
  }
  return ArgValue(value);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

Host& CommandArgs::host() const {
  if (!host_) throw ArgumentMisuse("command " + std::string(command_) + " reads no host");
  return *host_;
}

Result<ArgValue> read_payload_arg(std::string_view command, const ArgSpec& spec, const json::Value* member) {
  if (member == nullptr) {
    if (spec.kind == ArgKind::OptionalText) return ArgValue(std::optional<std::string>());
    return Error("command " + std::string(command) + " missing required key " + std::string(spec.key));
  }
  const json::Value& v = *member;
  switch (spec.kind) {
    case ArgKind::Text:
      return read_as<std::string>(v);
    case ArgKind::Bool:
      return read_as<bool>(v);
    // Both kinds fill the same 64-bit alternative, so a body reads either with u64().
    case ArgKind::U64:
    case ArgKind::Size:
      return read_as<std::uint64_t>(v);
    case ArgKind::U32:
      return read_as<std::uint32_t>(v);
    case ArgKind::OptionalText:
      return read_as<std::optional<std::string>>(v);
    case ArgKind::Texts:
      return read_as<std::vector<std::string>>(v);
    case ArgKind::Object:
      return read_object(v);
    case ArgKind::Wish:
      return read_as<Wish>(v);
    case ArgKind::Gap:
      return read_as<Gap>(v);
    case ArgKind::HouseRules:
      return read_as<HouseRules>(v);
    case ArgKind::TuningPatch:
      return read_as<TuningPatch>(v);
    case ArgKind::VocalMode:
      return read_as<VocalMode>(v);
    case ArgKind::Jingle:
      return read_as<Jingle>(v);
    case ArgKind::Host:
    case ArgKind::App:
      break;
  }
  return Error("the argument is not read from the payload");
}

Status read_args(std::string_view command, std::span<const ArgSpec> specs, const CommandPayload& payload,
                 CommandArgs& out) {
  // The payload is parsed once, when the first payload argument needs it.
  std::optional<Result<json::Value>> parsed;
  for (const ArgSpec& spec : specs) {
    if (spec.kind == ArgKind::Host) {
      // The share moved into `out` keeps the host alive for as long as the arguments exist.
      std::shared_ptr<Host> host = out.context().host();
      if (!host) return Error(invalid_args_text(spec.key, command, "the program has not set up its state yet"));
      out.set_host(std::move(host));
      continue;
    }
    if (spec.kind == ArgKind::App) continue;
    // Checked only once a payload argument turns up, so a command with just context arguments
    // accepts a bytes payload too.
    const auto* text = std::get_if<std::string>(&payload);
    if (text == nullptr) {
      return Error(invalid_args_text(spec.key, command,
                                     "command " + std::string(command) + " expected a value for key " +
                                         std::string(spec.key) + " but the IPC call used a bytes payload"));
    }
    if (!parsed) {
      // No arguments at all may come as an empty text.
      parsed = text->find_first_not_of(" \t\r\n") == std::string::npos ? Result<json::Value>(json::Value::object())
                                                                       : json::parse_value(*text);
    }
    if (!parsed->ok()) return Error(invalid_args_text(spec.key, command, parsed->error().text()));
    // A payload that is not an object has no keys.
    const json::Value* member = parsed->value().is_object() ? parsed->value().find(spec.key) : nullptr;
    Result<ArgValue> value = read_payload_arg(command, spec, member);
    if (!value.ok()) return Error(invalid_args_text(spec.key, command, value.error().text()));
    // Only a view of the key is stored, so the spec's text must outlive `out`.
    out.add(spec.key, std::move(value).value());
  }
  return {};
}

}  // namespace lvx
