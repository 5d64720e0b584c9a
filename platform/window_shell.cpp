/*
 * Decides whether a page's call reaches the handler, and builds the JSON and script text sent back
 * to pages. A call passes the window's command list first and the handler second; failing at
 * either gives the same refusal, so a page can't tell a forbidden command from a missing one.
 */
#include "platform/window_shell.h"

#include "common/json_writer.h"

namespace lvx {

std::string command_not_found(std::string_view command) {
  std::string out;
  json::append_string(out, "Command " + std::string(command) + " not found");
  return out;
}

bool call_allowed(const ShellConfig& config, std::string_view window, std::string_view command) {
  auto it = config.commands_by_window.find(window);
  if (it == config.commands_by_window.end()) return false;
  return it->second.find(std::string(command)) != it->second.end();
}

void route_page_call(const ShellConfig& config, WindowShell& shell, PageCall call) {
  if (!call_allowed(config, call.window, call.command) || !config.on_call) {
    call.reply({false, command_not_found(call.command)});
    return;
  }
  // The handler takes the call; keep what the refusal needs.
  std::string command = call.command;
  // A copy, since the move below gives the call away. A handler that returns false must not have
  // replied already, or the route would be used twice.
  auto reply = call.reply;
  if (!config.on_call(shell, std::move(call))) reply({false, command_not_found(command)});
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.lvxBridge?.deliverText(";
  json::append_string(script, event);
  script += ", ";
  // The payload is JSON already and is quoted once more: {"a":1} goes out as "{\"a\":1}".
  json::append_string(script, payload_json);
  script += ");";
  return script;
}

}  // namespace lvx
