/*
 * Escapes and shortens each line, then hands it under one process-wide lock either to the
 * innermost live capture or to standard error. The failure helpers only build text and end in that
 * same writer. Captures form a stack through their previous pointers, so they must be destroyed in
 * the reverse order of their creation.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>

#include "common/text.h"

namespace lvx {

struct LogCapture::Impl {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  LogCapture::Impl* previous = nullptr;
};

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogCapture::Impl* g_capture = nullptr;

}  // namespace

void log_line(std::string_view text) {
  // Escaping comes before the lock, so other threads wait only for the output itself.
  std::string out = loggable(text, kLogLineChars);
  std::lock_guard lock(sink_mutex());
  if (g_capture != nullptr) {
    std::lock_guard inner(g_capture->mutex);
    g_capture->lines.push_back(std::move(out));
    return;
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void log_failure(std::string_view what, const Error& error) {
  std::string line(what);
  while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
  line += ": ";
  line += error.text();
  log_line(line);
}

void RepeatedFailure::failed(const Error& error, MonoTime now) {
  std::string cause = error.text();
  std::string line;
  {
    std::lock_guard lock(mutex_);
    const bool fresh = !last_ || *last_ != cause;
    if (!fresh && now - written_at_ < kEvery) {
      ++unwritten_;
      return;
    }
    line = what_;
    while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
    line += ": " + cause;
    // When the cause has changed, the count of the old cause is dropped unreported.
    if (!fresh && unwritten_ > 0) line += " (" + std::to_string(unwritten_) + " more times)";
    last_ = std::move(cause);
    written_at_ = now;
    unwritten_ = 0;
  }
  // mutex_ is released by now, so a slow write does not hold up other callers.
  log_line(line);
}

void RepeatedFailure::succeeded() {
  std::lock_guard lock(mutex_);
  last_.reset();
  unwritten_ = 0;
}

LogCapture::LogCapture() : impl_(new Impl) {
  std::lock_guard lock(sink_mutex());
  impl_->previous = g_capture;
  g_capture = impl_;
}

LogCapture::~LogCapture() {
  {
    std::lock_guard lock(sink_mutex());
    g_capture = impl_->previous;
  }
  // log_line holds the sink lock while it uses a capture, so after the pointer is restored no
  // writer still has this Impl.
  delete impl_;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

void LogCapture::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->lines.clear();
}

}  // namespace lvx
