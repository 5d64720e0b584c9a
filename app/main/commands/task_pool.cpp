#include "app/main/commands/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/log.h"

namespace lvx {

struct TaskPool::State {
  explicit State(TaskPoolOptions o) : options(o) {}

  const TaskPoolOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  std::size_t threads = 0;                  // guarded by mutex
  std::size_t idle = 0;                     // guarded by mutex: workers waiting for a task
  bool stopping = false;                    // guarded by mutex
};

namespace {

void worker(std::shared_ptr<TaskPool::State> state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    while (!state->stopping && state->queue.empty()) {
      ++state->idle;
      const auto woke = state->wake.wait_for(lock, state->options.idle_end);
      --state->idle;
      if (woke == std::cv_status::timeout && state->queue.empty() &&
          state->threads > state->options.kept_threads) {
        --state->threads;
        return;
      }
    }
    if (state->stopping) {
      --state->threads;
      return;
    }
    std::function<void()> task = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log_line(std::string("a command task failed: ") + e.what());
    } catch (...) {
      log_line("a command task failed");
    }
    task = nullptr;  // whatever the task held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace

TaskPool::TaskPool(TaskPoolOptions options) : state_(std::make_shared<State>(options)) {}

TaskPool::~TaskPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->wake.notify_all();
  }
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  state_->queue.push_back(std::move(task));
  // Each idle worker takes one queued task; a task beyond them gets a thread of its own.
  if (state_->idle >= state_->queue.size()) {
    state_->wake.notify_one();
    return;
  }
  if (state_->threads >= state_->options.most_threads) return;
  try {
    std::thread(worker, state_).detach();
    ++state_->threads;
  } catch (const std::system_error& e) {
    // The task waits for the next worker that comes free.
    log_line(std::string("no thread for a command: ") + e.what());
  }
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace lvx
