// A gzip member of a body given in pieces, never joined first. A large
// body is cut in ranges compressed at once, on the caller's thread and on
// helper threads, that still form one ordinary deflate stream; it is cut in
// no more ranges than there are threads to take them, so a process given
// few CPUs doesn't pay for ranges nobody runs at once.
#ifndef QUILLMARK_HTTP_PARALLEL_GZIP_H_
#define QUILLMARK_HTTP_PARALLEL_GZIP_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmark::http {

// A body's bytes as one run over several strings, which must outlive it.
class BodyPieces {
 public:
  void Add(std::string_view piece);
  size_t size() const { return size_; }

  // Calls `visit` with each stretch of [begin, end) that lies in one piece.
  template <typename Visit>
  void ForEach(size_t begin, size_t end, Visit visit) const;

 private:
  std::vector<std::string_view> pieces_;  // none empty
  std::vector<size_t> starts_;
  size_t size_ = 0;
};

struct GzipJob;

// Threads that help compress large bodies. Whoever owns them (a server)
// starts them and joins them; a body compressed while none run is
// compressed on its caller's thread alone. Safe to use from any thread.
class GzipHelpers {
 public:
  GzipHelpers() = default;
  ~GzipHelpers() { Stop(); }
  GzipHelpers(const GzipHelpers&) = delete;
  GzipHelpers& operator=(const GzipHelpers&) = delete;

  // Starts `count` threads; as many as the system gives, if fewer. Not
  // while running.
  void Start(unsigned count);
  // Lets the helpers finish the ranges they hold and joins them. Safe to
  // call twice.
  void Stop();
  // The threads running, as of a moment ago.
  unsigned size() const { return running_.load(std::memory_order_relaxed); }

 private:
  friend void GzipBody(const BodyPieces& body, GzipHelpers* helpers, std::string& head,
                       std::vector<std::string>& parts);
  struct Offer {
    std::shared_ptr<GzipJob> job;
    unsigned wanted;
  };

  // Lets up to `wanted` helpers join `job`.
  void Share(const std::shared_ptr<GzipJob>& job, unsigned wanted);
  // No helper joins `job` from now on, and those that did have left it: its
  // outputs are the caller's alone.
  void Withdraw(const std::shared_ptr<GzipJob>& job);
  void Run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Offer> offers_;
  bool stopping_ = false;
  std::atomic<unsigned> running_{0};
  std::vector<std::thread> threads_;
};

// `body` as one gzip member: `head` and then `parts`, in order (`parts`
// empty when it was compressed in one range). With `helpers` null or none
// running, on this thread alone. Throws std::bad_alloc when a range could
// not be compressed.
void GzipBody(const BodyPieces& body, GzipHelpers* helpers, std::string& head,
              std::vector<std::string>& parts);

template <typename Visit>
void BodyPieces::ForEach(size_t begin, size_t end, Visit visit) const {
  size_t i = std::upper_bound(starts_.begin(), starts_.end(), begin) - starts_.begin() - 1;
  for (; begin < end; ++i) {
    const size_t offset = begin - starts_[i];
    const size_t n = std::min(end - begin, pieces_[i].size() - offset);
    visit(pieces_[i].substr(offset, n));
    begin += n;
  }
}

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_PARALLEL_GZIP_H_
