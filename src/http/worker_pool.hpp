// The threads that run route handlers off the servers' I/O threads. The pool
// starts a worker whenever a task arrives and no worker is free (up to a
// bound), and a worker left idle for a while ends, so a burst of slow
// requests gets its own threads and an idle agent keeps none. Every worker
// is joined by the pool: an ending worker is joined by the next Submit or
// by Close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kavrolab::http {

class WorkerPool {
 public:
  struct Options {
    std::size_t maxWorkers = 64;
    std::chrono::milliseconds idleTimeout{30'000};
  };

  WorkerPool() : WorkerPool(Options{}) {}
  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; starts a worker when none is free and the bound allows.
  // Returns false once the pool is closed (the task is not run). A task
  // must not throw; if it does, the exception is dropped.
  [[nodiscard]] bool Submit(std::function<void()> task);

  // Takes no more tasks, lets the queued and running ones finish and joins
  // every worker. Idempotent; must not be called from a task.
  void Close();

  // Workers currently alive (busy or idle).
  [[nodiscard]] std::size_t workers() const;

  // Waits until at most `n` workers are alive or `timeout` has passed;
  // returns whether the count got there.
  bool WaitForWorkersAtMost(std::size_t n, std::chrono::milliseconds timeout);

 private:
  using Threads = std::list<std::thread>;

  void workerLoop(Threads::iterator self);
  // Joins the workers that have ended; call without the mutex.
  static void join(Threads& ended);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable work_;    // a task arrived or the pool closed
  std::condition_variable exited_;  // a worker ended
  std::deque<std::function<void()>> queue_;
  Threads running_;  // a worker's own node moves to ended_ as it leaves
  Threads ended_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace kavrolab::http
