#pragma once
// Background failures are reported as one line on standard error: "what failed: cause".
// There are no levels and no log file. Tests swap the sink to read the lines.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
