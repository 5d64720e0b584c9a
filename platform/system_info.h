#pragma once
// Facts about this computer.

#include <optional>
#include <string>

namespace lvx {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The computer's host name as the system reports it (raw bytes; not checked for
  // valid text), or nothing when it cannot be read.
  virtual std::optional<std::string> host_name() const = 0;
};

}  // namespace lvx
