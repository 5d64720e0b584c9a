/*
 * Implements the scripted backends that SimPlatform bundles into one Platform. Each class guards
 * its own state with its own mutex: tests script it through setters, the program calls it through
 * the interface, and tests then read back copies of what was recorded. A scripted failure stays in
 * force until it is cleared, where the class offers a way to do so. Where a backend calls back
 * into a test, it does so after releasing its lock.
 */
#include "platform/sim/sim_platform.h"

namespace lvx {

std::optional<std::string> SimEnvironment::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // The map's transparent comparator allows a lookup by string_view without building a string.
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
  // Setting a folder also ends a scripted failure; this class has no other way to clear one.
  failure_.reset();
}

void SimFolders::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

Status SimRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  // Returning before the loop leaves both the buffer and the generator's state untouched.
  if (failure_) return Error(*failure_).with_context("could not get random bytes");
  for (auto& byte : out) {
    // splitmix64: spreads a counter into well-mixed bytes.
    state_ += 0x9e3779b97f4a7c15ULL;
    // The mixing works on a copy, so state_ moves only by the fixed step, once per byte. The
    // sequence thus does not depend on how requests are split: two fills of 8 bytes give the same
    // bytes as one fill of 16.
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // Only the low 8 bits of the mixed 64-bit value are kept.
    byte = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return {};
}

void SimRandom::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

Status SimLauncher::open_uri(std::string_view uri) {
  // The callback is copied under the lock and run after it is released. It may then call back into
  // this launcher, for example opened(), which would otherwise deadlock on the non-recursive
  // mutex.
  std::function<void(const std::string&)> on_open;
  {
    std::lock_guard lock(mutex_);
    // A failed open is neither recorded nor passed to the callback.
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

// Gives tests a usable default path under the system's temporary folder; the folder itself is not
// created here.
SimPlatform::SimPlatform() { folders.set_data_folder(std::filesystem::temp_directory_path() / kAppId); }

// The result refers to this object's members, so later scripting shows through it and this object
// must outlive it. The arguments are positional and must keep the order Platform expects.
Platform SimPlatform::platform() { return Platform{clock, env, folders, random, secrets, launcher, system, media, processes, desktop, com, sound, awake}; }

}  // namespace lvx

namespace lvx {

Result<std::vector<ProcessInfo>> SimProcesses::list_processes() {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failed listings count too.
  ++listings_;
  if (list_failure_) return Error(*list_failure_);
  return processes_;
}

std::optional<std::filesystem::path> SimProcesses::find_program(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = installed_.find(name);
  if (it == installed_.end()) return std::nullopt;
  return it->second;
}

Status SimProcesses::start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::function<void(const Started&)> on_start;
  // One copy serves both the record and the callback, which runs after the lock is released so
  // that it can call add_process and the like.
  Started started{program, args};
  {
    std::lock_guard lock(mutex_);
    if (start_failure_) return Error(*start_failure_);
    started_.push_back(started);
    on_start = on_start_;
  }
  if (on_start) on_start(started);
  return {};
}

void SimProcesses::set_processes(std::vector<ProcessInfo> processes) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

void SimProcesses::add_process(ProcessInfo process) {
  std::lock_guard lock(mutex_);
  processes_.push_back(std::move(process));
}

void SimProcesses::remove_named(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Removes all matches whatever their pid or parent, so helpers that share the name go together
  // with the main process.
  std::erase_if(processes_, [&](const ProcessInfo& p) { return same_ascii_name(p.name, name); });
}

void SimProcesses::fail_listing(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  list_failure_ = std::move(message);
}

void SimProcesses::fail_start(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(message);
}

void SimProcesses::install(std::string name, std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  installed_[std::move(name)] = std::move(path);
}

void SimProcesses::uninstall(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = installed_.find(name); it != installed_.end()) installed_.erase(it);
}

void SimProcesses::set_on_start(std::function<void(const Started&)> on_start) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(on_start);
}

std::vector<SimProcesses::Started> SimProcesses::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int SimProcesses::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

std::optional<WindowId> SimDesktop::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<std::uint32_t> SimDesktop::window_process(WindowId window) {
  std::lock_guard lock(mutex_);
  auto it = owners_.find(window);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

void SimDesktop::minimise(WindowId window) {
  std::lock_guard lock(mutex_);
  // Only the request is recorded: the window stays in the foreground if it was there.
  minimised_.push_back(window);
}

void SimDesktop::set_foreground(WindowId window) {
  std::lock_guard lock(mutex_);
  // Requests through the interface are logged in raised_, whereas set_foreground_now changes the
  // foreground without leaving a trace there.
  raised_.push_back(window);
  foreground_ = window;
}

void SimDesktop::add_window(WindowId window, std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  owners_[window] = pid;
}

void SimDesktop::set_foreground_now(std::optional<WindowId> window) {
  std::lock_guard lock(mutex_);
  foreground_ = window;
}

std::vector<WindowId> SimDesktop::minimised() const {
  std::lock_guard lock(mutex_);
  return minimised_;
}

std::vector<WindowId> SimDesktop::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

Status SimComThreads::start_com() {
  std::lock_guard lock(mutex_);
  // Attempts are counted, including those that then fail.
  ++starts_;
  if (failure_) return Error(*failure_);
  return {};
}

void SimComThreads::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

int SimComThreads::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace lvx

namespace lvx {

Status SimKeepAwake::start(std::string_view) {
  std::lock_guard lock(mutex_);
  calls_.push_back("start");
  if (failure_) return Error(*failure_);
  // Reached only on success. This is a flag, not a count, so a single successful stop() ends any
  // number of starts.
  held_ = true;
  return {};
}

Status SimKeepAwake::stop() {
  std::lock_guard lock(mutex_);
  calls_.push_back("stop");
  if (failure_) return Error(*failure_);
  // A failed stop returns earlier and leaves held_ as it was.
  held_ = false;
  return {};
}

void SimKeepAwake::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::vector<std::string> SimKeepAwake::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool SimKeepAwake::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace lvx
