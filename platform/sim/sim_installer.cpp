/*
 * Stands in for an installer by keeping lists in memory under one mutex; no file is written and no
 * program is run.
 */
#include "platform/sim/sim_installer.h"

namespace lvx {

Result<std::filesystem::path> SimInstaller::prepare(std::string_view verified_package) {
  std::lock_guard lock(mutex_);
  // The failure is checked before recording, so prepared() holds successful calls only.
  if (prepare_failure_) return Error(*prepare_failure_);
  prepared_.emplace_back(verified_package);
  // The path is numbered by the list's new size, so the first package gives "/sim/installer/1" and
  // the second "/sim/installer/2".
  return std::filesystem::path("/sim/installer") / std::to_string(prepared_.size());
}

Status SimInstaller::start_and_exit(const std::filesystem::path& installer) {
  std::lock_guard lock(mutex_);
  if (start_failure_) return Error(*start_failure_);
  started_.push_back(installer);
  return ok_status();
}

void SimInstaller::fail_prepare(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  prepare_failure_ = std::move(message);
}

void SimInstaller::fail_start(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(message);
}

std::vector<std::string> SimInstaller::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

std::vector<std::filesystem::path> SimInstaller::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace lvx
