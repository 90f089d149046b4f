#include "host/worker_pool.h"

#include <utility>

namespace quillmark::host {

WorkerPool::WorkerPool(unsigned workers, size_t queue_capacity) : capacity_(queue_capacity) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  // threads_ is the last member declared, so the mutex, queue and counters exist before a thread
  // uses them.
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Run(); });
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

// Must not be called from a task, since a worker can't join itself.
void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  // Destroyed here, outside the lock: a task may own the last reference
  // to a connection.
  dropped.clear();
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace quillmark::host
