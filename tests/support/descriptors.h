#pragma once
// What a child process inherits: a child is started the way the web view starts its helper
// processes (it passes on every descriptor that is not close-on-exec, as a subprocess
// launcher told to inherit them does), and its open descriptors are read from /proc while
// it runs.

#include <cstdint>
#include <string>
#include <vector>

namespace lvx::testing {

// The targets of the descriptors above standard error that a child started now holds,
// as /proc shows them ("socket:[123]", "/tmp/x", "pipe:[45]").
std::vector<std::string> inherited_descriptors();

// Of those, the TCP connections from this process to `port` on this computer.
std::vector<std::string> inherited_connections_to(std::uint16_t port);

}  // namespace lvx::testing
