// A fixed set of threads that run requests' handlers, fed by a bounded
// queue. When the queue is full the caller hears so at once and answers
// for itself: a burst is refused quickly instead of piling up.
#ifndef QUILLMARK_HOST_WORKER_POOL_H_
#define QUILLMARK_HOST_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmark::host {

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
  // Lets the running tasks finish, drops the waiting ones and joins the
  // threads. Safe to call twice.
  void Stop();

 private:
  void Run();

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_WORKER_POOL_H_
