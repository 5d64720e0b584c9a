/*
 * Asks the system for real-time scheduling of the calling thread only.
 */
#include "audio/io/priority.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <string>

#include "common/log.h"

namespace lvx::audio {

void raise_audio_priority() {
  sched_param param{};
  param.sched_priority = 10;
  // The call returns its error number instead of setting errno; the reset flag keeps child
  // processes from inheriting the real-time policy.
  const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
  if (rc != 0) log_line(std::string("running without audio priority: ") + std::strerror(rc));
}

}  // namespace lvx::audio
