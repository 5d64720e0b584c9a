#pragma once
// The task run time of the commands. A body may block for minutes (a sign-in waits for the
// browser), so the pool never lets waiting tasks queue behind busy workers: when no worker
// is idle, a task gets a new thread of its own. Threads above the kept few end after a
// while without work.
//
// Threads: post may be called from any thread. Workers are detached; each holds the pool's
// shared state, so a task may outlive the TaskPool object (it then finishes and its thread
// ends). Tasks still queued when the pool is dropped are dropped unrun.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace lvx {

struct TaskPoolOptions {
  std::size_t kept_threads = 4;
  // Only a runaway page could reach this; past it tasks wait for a worker.
  std::size_t most_threads = 256;
  std::chrono::milliseconds idle_end{30'000};
};

class TaskPool {
 public:
  explicit TaskPool(TaskPoolOptions options = {});
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs the task on a worker; it must not throw (what escapes is dropped).
  void post(std::function<void()> task);
  // Workers alive now, busy or idle.
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lvx
