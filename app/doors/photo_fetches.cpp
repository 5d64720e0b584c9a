/*
 * Downloads a room's photos off the caller's thread and keeps the outcome until it is collected.
 * start() claims the room in a shared set and hands the work to the runner or a detached thread.
 * The work walks the job's ids, skips photos already refused or stored, and finally releases the
 * room and queues its last failure under one lock. The work holds its own reference to the shared
 * state, so a fetch may outlive the PhotoFetches that started it.
 */
#include "app/doors/photo_fetches.h"

#include <exception>
#include <system_error>
#include <thread>

#include "app/doors/photos.h"
#include "common/http.h"

namespace lvx {
namespace {

bool refused_for_content(const Error& error) {
  return error.payload<PhotoContentRefused>() != nullptr || http_failure_kind(error) == HttpFailureKind::TooLarge;
}

void fetch(const std::shared_ptr<PhotoFetches::Shared>& shared, const PhotoFetch& job) {
  Status last;
  for (std::uint32_t id : job.ids) {
    {
      // The lock covers only this lookup; the download and the disk write below run without it.
      std::lock_guard lock(shared->mutex);
      const auto refused = shared->refused.find(job.room);
      if (refused != shared->refused.end() && refused->second.contains(id)) continue;
    }
    if (photo_exists(job.folder, id)) continue;
    Result<std::string> bytes = room_photo(job.agent, RoomAddress{job.base, job.room, job.key}, id);
    Status stored = bytes.ok() ? save_photo(job.folder, id, bytes.value()) : Status(std::move(bytes).error());
    if (stored.ok()) continue;
    if (refused_for_content(stored.error())) {
      std::lock_guard lock(shared->mutex);
      shared->refused[job.room].insert(id);
    }
    // One failure does not end the loop, and a later success does not clear it: if 11 fails and 12
    // is stored, the fetch still reports 11's failure.
    last = std::move(stored);
  }
  std::lock_guard lock(shared->mutex);
  shared->running.erase(job.room);
  shared->finished.emplace_back(job.room, std::move(last));
}

}  // namespace

PhotoFetches::PhotoFetches(PhotoFetchRunner runner)
    : shared_(std::make_shared<Shared>()), runner_(std::move(runner)) {}

bool PhotoFetches::start(PhotoFetch job) {
  {
    std::lock_guard lock(shared_->mutex);
    // Checking and claiming are one insert, so two callers cannot both start the same room.
    if (!shared_->running.insert(job.room).second) return false;
  }
  auto work = [shared = shared_, job = std::move(job)] {
    // An exception leaving a detached thread would end the program; here it releases the room and
    // becomes its outcome.
    try {
      fetch(shared, job);
    } catch (const std::exception& e) {
      std::lock_guard lock(shared->mutex);
      shared->running.erase(job.room);
      shared->finished.emplace_back(job.room, Error(e.what()));
    }
  };
  if (runner_) {
    runner_(std::move(work));
    return true;
  }
  try {
    // The thread gets a copy, so that work is still whole for the fallback below.
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();  // without a thread of its own it runs here
  }
  return true;
}

bool PhotoFetches::running(const std::string& room) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running.contains(room);
}

std::vector<std::pair<std::string, Status>> PhotoFetches::take_finished() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->finished, {});
}

std::set<std::uint32_t> PhotoFetches::refused(const std::string& room) const {
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->refused.find(room);
  return it == shared_->refused.end() ? std::set<std::uint32_t>{} : it->second;
}

}  // namespace lvx
