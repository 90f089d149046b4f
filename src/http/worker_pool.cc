#include "http/worker_pool.h"

#include <chrono>
#include <utility>

namespace quillmark::http {

WorkerPool::WorkerPool(unsigned workers, size_t queue_capacity) : capacity_(queue_capacity) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Run(); });
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
    waiting_tasks_.fetch_add(1, std::memory_order_release);
    // A spinning worker takes the task without being woken; it checks the
    // queue under the lock before it sleeps, so none is left behind.
    if (sleeping_ == 0 || queue_.size() <= spinning_.load(std::memory_order_relaxed)) {
      return true;
    }
  }
  ready_.notify_one();
  return true;
}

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

bool WorkerPool::SpinForTask() {
  constexpr unsigned kMaxSpinning = 4;
  constexpr auto kSpinTime = std::chrono::microseconds(50);
  if (spinning_.fetch_add(1, std::memory_order_relaxed) >= kMaxSpinning) {
    spinning_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  bool found = false;
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  do {
    for (int i = 0; i < 64 && !found; ++i) {
      found = waiting_tasks_.load(std::memory_order_acquire) > 0;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (!found && std::chrono::steady_clock::now() < until);
  spinning_.fetch_sub(1, std::memory_order_relaxed);
  return found;
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !stopping_) {
        lock.unlock();
        SpinForTask();
        lock.lock();
      }
      while (!stopping_ && queue_.empty()) {
        ++sleeping_;
        ready_.wait(lock);
        --sleeping_;
      }
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      waiting_tasks_.fetch_sub(1, std::memory_order_relaxed);
    }
    task();
  }
}

}  // namespace quillmark::http
