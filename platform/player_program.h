#pragma once
// How the player program is recognised and started on this system: its name in the process
// list (and on the sound server), and the executable looked up on PATH with its arguments.
// The defaults are the player's Linux desktop client.

#include <string>
#include <vector>

namespace lvx {

struct PlayerProgram {
  std::string process_name = "spotify";
  std::string executable = "spotify";
  std::vector<std::string> args = {"--minimized"};
};

}  // namespace lvx
