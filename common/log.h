#pragma once
// Background failures are reported as one line on standard error: "what failed: cause".
// There are no levels and no log file. Tests swap the sink to read the lines.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace lvx {

// Lines carry texts from outside (a room's messages, servers' answers, stored files): each
// line is written with its control characters escaped, so it cannot pass for another line
// or steer a terminal, and cut after this many characters.
inline constexpr std::size_t kLogLineChars = 500;

// Writes one line (a line feed is added).
void log_line(std::string_view line);
// Writes "what: cause: cause ..." for an error.
void log_failure(std::string_view what, const Error& error);

// A failure that may come back every second (a full disk, a folder made read-only): its
// line is written the first time, again at once when its text changes, and while it lasts
// at most once a minute with the number of times it came meanwhile ("... (59 more
// times)"). After a success the next failure is written at once. Thread-safe.
class RepeatedFailure {
 public:
  static constexpr std::chrono::seconds kEvery{60};

  // `what` as for log_failure.
  explicit RepeatedFailure(std::string what) : what_(std::move(what)) {}

  void failed(const Error& error, MonoTime now);
  void succeeded();

 private:
  std::mutex mutex_;
  const std::string what_;
  std::optional<std::string> last_;  // guarded by mutex_: the cause last written
  MonoTime written_at_{};            // guarded by mutex_
  std::uint64_t unwritten_ = 0;      // guarded by mutex_
};

// While alive, every line goes to this capture instead of standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace lvx
