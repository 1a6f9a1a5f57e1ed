// A growing and shrinking pool of worker threads, all joined by their owner.
#include "http/worker_pool.hpp"

namespace kavrolab::http {

WorkerPool::WorkerPool(Options options) : options_(options) {}

WorkerPool::~WorkerPool() {
  Close();
}

bool WorkerPool::Submit(std::function<void()> task) {
  Threads ended;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      return false;
    }
    queue_.push_back(std::move(task));
    // Idle workers may not have woken for earlier tasks yet: start one more
    // whenever the queue is longer than the number of idle workers.
    if (idle_ < queue_.size() && alive_ < options_.maxWorkers) {
      auto self = running_.emplace(running_.end());
      *self = std::thread(&WorkerPool::workerLoop, this, self);
      ++alive_;
    }
    ended.splice(ended.end(), ended_);
  }
  work_.notify_one();
  join(ended);
  return true;
}

void WorkerPool::Close() {
  Threads ended;
  {
    std::unique_lock lock(mu_);
    closed_ = true;
    work_.notify_all();
    exited_.wait(lock, [&] { return alive_ == 0; });
    ended.splice(ended.end(), ended_);
  }
  join(ended);
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(mu_);
  return alive_;
}

bool WorkerPool::WaitForWorkersAtMost(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return exited_.wait_for(lock, timeout, [&] { return alive_ <= n; });
}

void WorkerPool::workerLoop(Threads::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woken =
        work_.wait_for(lock, options_.idleTimeout, [&] { return closed_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      if (closed_ || !woken) {
        break;
      }
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the worker must survive a faulty task
    }
    lock.lock();
  }
  // The node (with this thread's handle) moves to the ended list, where
  // the next Submit or Close joins it.
  ended_.splice(ended_.end(), running_, self);
  --alive_;
  exited_.notify_all();
}

void WorkerPool::join(Threads& ended) {
  for (std::thread& t : ended) {
    t.join();
  }
}

}  // namespace kavrolab::http
