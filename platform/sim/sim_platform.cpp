#include "platform/sim/sim_platform.h"

namespace lvx {

std::optional<std::string> SimEnvironment::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void SimEnvironment::set(std::string name, std::string value) {
  std::lock_guard lock(mutex_);
  vars_[std::move(name)] = std::move(value);
}

void SimEnvironment::unset(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

Result<std::filesystem::path> SimFolders::data_folder() const {
  std::lock_guard lock(mutex_);
  if (failure_) return Error(*failure_);
  return data_;
}

void SimFolders::set_data_folder(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  data_ = std::move(path);
  failure_.reset();
}

void SimFolders::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

Status SimRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (failure_) return Error(*failure_).with_context("could not get random bytes");
  for (auto& byte : out) {
    // splitmix64: spreads a counter into well-mixed bytes.
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    byte = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return {};
}

void SimRandom::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

Status SimLauncher::open_uri(std::string_view uri) {
  std::function<void(const std::string&)> on_open;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return Error(*failure_);
    opened_.emplace_back(uri);
    on_open = on_open_;
  }
  if (on_open) on_open(std::string(uri));
  return {};
}

std::vector<std::string> SimLauncher::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void SimLauncher::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void SimLauncher::heal() {
  std::lock_guard lock(mutex_);
  failure_.reset();
}

void SimLauncher::set_on_open(std::function<void(const std::string&)> on_open) {
  std::lock_guard lock(mutex_);
  on_open_ = std::move(on_open);
}

std::optional<std::string> SimSystemInfo::host_name() const {
  std::lock_guard lock(mutex_);
  return host_name_;
}

void SimSystemInfo::set_host_name(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  host_name_ = std::move(name);
}

SimPlatform::SimPlatform() { folders.set_data_folder(std::filesystem::temp_directory_path() / kAppId); }

Platform SimPlatform::platform() { return Platform{clock, env, folders, random, secrets, launcher, system, media, sound}; }

}  // namespace lvx
