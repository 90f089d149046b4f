// A fixed set of threads that run requests' handlers, fed by a bounded
// queue. When the queue is full the caller hears so at once and answers
// for itself: a burst is refused quickly instead of piling up.
#ifndef QUILLMARK_HTTP_WORKER_POOL_H_
#define QUILLMARK_HTTP_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmark::http {

class WorkerPool {
 public:
  // `workers` threads (at least one); at most `queue_capacity` tasks wait
  // for a free thread.
  WorkerPool(unsigned workers, size_t queue_capacity);
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false when the queue is full or the pool has stopped.
  bool TrySubmit(std::function<void()> task);
  // Tasks waiting for a free thread, as of a moment ago.
  size_t queued() const { return waiting_tasks_.load(std::memory_order_relaxed); }
  // Lets the running tasks finish, drops the waiting ones and joins the
  // threads. Safe to call twice.
  void Stop();

 private:
  void Run();
  // Waits a few microseconds for a task before sleeping; true if one came.
  bool SpinForTask();

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned sleeping_ = 0;  // workers waiting on `ready_`, under `mutex_`
  // Under load a task comes every few microseconds: a worker that has just
  // finished looks for the next one a moment before it sleeps, so handing
  // a task over seldom needs a wake-up. At most two look at a time.
  std::atomic<size_t> waiting_tasks_{0};
  std::atomic<unsigned> spinning_{0};
  std::vector<std::thread> threads_;
};

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_WORKER_POOL_H_
