#pragma once
// Environment variables, read through an interface so tests can set them per case.

#include <optional>
#include <string>
#include <string_view>

namespace lvx {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or nothing when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

}  // namespace lvx
