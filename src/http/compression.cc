#include "http/compression.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ascii.h"

namespace quillmark::http {

namespace {

constexpr size_t kSmallest = 1024;  // a body this size or smaller goes out as it is
// Below this a body is compressed on the caller's thread in one go: handing
// it to other threads would cost more than it saves.
constexpr size_t kParallelFrom = 128 * 1024;
// A large body's pieces: big enough that setting up each one's dictionary
// is a small share of its work, small enough that every core gets some.
constexpr size_t kMinChunk = 64 * 1024;
constexpr size_t kMaxChunk = 512 * 1024;
constexpr size_t kWindow = 32 * 1024;  // what deflate can refer back to
// This library's level 1 packs a page as tightly as zlib's level 1 in a
// third of the time; its levels 2 and 3 gain about a percent.
constexpr int kLevel = 1;

std::string_view TrimSpace(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A qvalue ("0", "0.5", "1.000") in thousandths, or -1 for anything else.
int ParseQValue(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return -1;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  if (text[1] != '.') return -1;
  int scale = 100;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return -1;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value > 1000 ? -1 : value;
}

// The text before the first `separator` in `list`, which moves past it.
std::string_view NextItem(std::string_view& list, char separator) {
  const size_t at = list.find(separator);
  const std::string_view item = list.substr(0, at);
  list = at == std::string_view::npos ? std::string_view() : list.substr(at + 1);
  return item;
}

// The q-values (thousandths; -1: not named) Accept-Encoding headers give.
struct Acceptance {
  int gzip = -1;
  int identity = -1;
  int any = -1;  // "*"

  void Read(std::string_view header) {
    while (!header.empty()) {
      std::string_view element = NextItem(header, ',');
      const std::string_view coding = TrimSpace(NextItem(element, ';'));
      int q = 1000;
      while (!element.empty()) {
        std::string_view value = NextItem(element, ';');
        const std::string_view name = TrimSpace(NextItem(value, '='));
        if (EqualsIgnoreCase(name, "q")) q = ParseQValue(TrimSpace(value));
      }
      if (q < 0 || coding.empty()) continue;  // malformed: as if not sent
      int* slot = nullptr;
      if (EqualsIgnoreCase(coding, "gzip") || EqualsIgnoreCase(coding, "x-gzip")) {
        slot = &gzip;
      } else if (EqualsIgnoreCase(coding, "identity")) {
        slot = &identity;
      } else if (coding == "*") {
        slot = &any;
      }
      if (slot != nullptr) *slot = std::max(*slot, q);
    }
  }
};

bool IsCompressibleType(const HttpResponse& response) {
  const std::string* type = response.Header("Content-Type");
  if (type == nullptr) return false;
  const std::string_view media = TrimSpace(std::string_view(*type).substr(0, type->find(';')));
  return EqualsIgnoreCase(media, "text/html") || EqualsIgnoreCase(media, "text/css") ||
         EqualsIgnoreCase(media, "text/javascript") || EqualsIgnoreCase(media, "text/plain");
}

void AddVary(HttpResponse& response) {
  for (auto& [name, value] : response.headers) {
    if (!EqualsIgnoreCase(name, "Vary")) continue;
    if (TrimSpace(value) != "*" && !ContainsIgnoreCase(value, "Accept-Encoding")) {
      value += ", Accept-Encoding";
    }
    return;
  }
  response.AddHeader("Vary", "Accept-Encoding");
}

// A body's bytes as one run over `body` and its parts, never joined.
class Pieces {
 public:
  void Add(std::string_view piece) {
    if (piece.empty()) return;
    pieces_.push_back(piece);
    starts_.push_back(size_);
    size_ += piece.size();
  }
  size_t size() const { return size_; }

  // Calls `visit` with each stretch of [begin, end) that lies in one piece.
  template <typename Visit>
  void ForEach(size_t begin, size_t end, Visit visit) const {
    size_t i = std::upper_bound(starts_.begin(), starts_.end(), begin) - starts_.begin() - 1;
    for (; begin < end; ++i) {
      const size_t offset = begin - starts_[i];
      const size_t n = std::min(end - begin, pieces_[i].size() - offset);
      visit(pieces_[i].substr(offset, n));
      begin += n;
    }
  }

 private:
  std::vector<std::string_view> pieces_;  // none empty
  std::vector<size_t> starts_;
  size_t size_ = 0;
};

// One compressor per thread, made on first use and reset for each range:
// it holds a few hundred KB of tables.
struct Compressor {
  isal_zstream stream;
  std::vector<uint8_t> tables = std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT);

  static isal_zstream& Fresh() {
    thread_local std::unique_ptr<Compressor> mine;
    if (!mine) mine = std::make_unique<Compressor>();
    isal_zstream& stream = mine->stream;
    isal_deflate_init(&stream);
    stream.level = kLevel;
    stream.level_buf = mine->tables.data();
    stream.level_buf_size = static_cast<uint32_t>(mine->tables.size());
    return stream;
  }
};

uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
}

// Runs the compressor until it has taken its input (at the stream's end:
// and written all of it), growing `out` as needed.
void Drive(isal_zstream& stream, std::string& out) {
  for (;;) {
    if (stream.avail_out == 0) {
      const size_t used = stream.next_out - Bytes(out);
      out.resize(out.size() * 2);
      stream.next_out = Bytes(out) + used;
      stream.avail_out = static_cast<uint32_t>(out.size() - used);
    }
    if (isal_deflate(&stream) != COMP_OK) throw std::runtime_error("deflate refused its settings");
    if (stream.end_of_stream ? stream.internal_state.state == ZSTATE_END
                             : stream.avail_in == 0 && stream.avail_out != 0) {
      return;
    }
  }
}

// Appends [begin, end) of `body` to `out` as raw deflate that continues the
// stream before `begin`: the 32 KB before it are the dictionary. All but the
// last range end on a byte boundary (a sync flush), so the ranges' output
// joins into one stream.
void CompressRange(const Pieces& body, size_t begin, size_t end, bool last, std::string& out) {
  isal_zstream& stream = Compressor::Fresh();
  if (begin > 0) {
    const size_t from = begin > kWindow ? begin - kWindow : 0;
    std::string_view window;
    std::string gathered;
    body.ForEach(from, begin, [&](std::string_view stretch) {
      if (window.empty() && stretch.size() == begin - from) {
        window = stretch;
      } else {
        gathered += stretch;
      }
    });
    if (window.empty()) window = gathered;
    if (isal_deflate_set_dict(&stream, Bytes(window), static_cast<uint32_t>(window.size())) !=
        COMP_OK) {
      throw std::runtime_error("deflate refused its dictionary");
    }
  }
  const size_t base = out.size();
  // A page shrinks tenfold; a body that doesn't makes `out` grow.
  out.resize(base + (end - begin) / 4 + 1024);
  stream.next_out = Bytes(out) + base;
  stream.avail_out = static_cast<uint32_t>(out.size() - base);
  size_t at = begin;
  body.ForEach(begin, end, [&](std::string_view stretch) {
    at += stretch.size();
    stream.next_in = Bytes(stretch);
    stream.avail_in = static_cast<uint32_t>(stretch.size());
    stream.end_of_stream = last && at == end;
    stream.flush = !last && at == end ? SYNC_FLUSH : NO_FLUSH;
    Drive(stream, out);
  });
  if (begin == end && last) {  // nothing to take: just the final block
    stream.end_of_stream = 1;
    Drive(stream, out);
  }
  out.resize(stream.next_out - Bytes(out));
}

// A large body's compression: its pieces, claimed one by one by whichever
// thread is free, the caller's included. The count is fixed here, so a
// helper that arrives late reads nothing the caller may be moving away.
struct Job {
  Job(const Pieces& pieces, size_t pieces_count)
      : body(pieces), count(pieces_count), outputs(pieces_count) {
    chunk = (body.size() + count - 1) / count;
    left.store(static_cast<int>(count));
  }

  void Work() {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const size_t begin = i * chunk;
      const size_t end = std::min(body.size(), begin + chunk);
      try {
        CompressRange(body, begin, end, i + 1 == count, outputs[i]);
        outputs[i].shrink_to_fit();  // the answer may wait a while for a slow reader
      } catch (...) {
        failed.store(true);
      }
      if (left.fetch_sub(1) == 1) left.notify_all();
    }
  }

  // Every piece is done.
  void WaitForPieces() {
    for (int n; (n = left.load()) != 0;) left.wait(n);
  }

  // Every helper that joined has left Work.
  void WaitForHelpers() {
    for (int n; (n = inside.load()) != 0;) inside.wait(n);
  }

  const Pieces& body;  // read only while a piece is unfinished
  const size_t count;
  size_t chunk;
  std::vector<std::string> outputs;
  std::atomic<size_t> next{0};
  std::atomic<int> left;
  std::atomic<int> inside{0};  // helpers inside Work
  std::atomic<bool> failed{false};
};

// Threads that help compress large bodies: one fewer than the cores, since
// the caller works too. Started on first use and kept for the process.
class Helpers {
 public:
  static Helpers& Shared() {
    static Helpers* helpers = new Helpers(std::max(1u, std::thread::hardware_concurrency()) - 1);
    return *helpers;
  }
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Lets up to `wanted` helpers join `job`.
  void Share(const std::shared_ptr<Job>& job, unsigned wanted) {
    wanted = std::min(wanted, size());
    if (wanted == 0) return;
    {
      std::lock_guard lock(mutex_);
      offers_.push_back({job, wanted});
    }
    if (wanted == size()) {
      ready_.notify_all();
    } else {
      for (unsigned i = 0; i < wanted; ++i) ready_.notify_one();
    }
  }

  // No helper joins `job` from now on, and those that did have left it: its
  // outputs are the caller's alone.
  void Withdraw(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(offers_, [&](const Offer& offer) { return offer.job == job; });
    }
    job->WaitForHelpers();
  }

 private:
  struct Offer {
    std::shared_ptr<Job> job;
    unsigned wanted;
  };

  explicit Helpers(unsigned count) {
    try {
      for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Fewer helpers, then; the caller's thread can do all the work.
    }
  }

  [[noreturn]] void Run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !offers_.empty(); });
        job = offers_.front().job;
        // Counted under the lock that Withdraw takes: once it has removed
        // the offer, nobody can still be on the way in.
        job->inside.fetch_add(1);
        if (--offers_.front().wanted == 0) offers_.pop_front();
      }
      job->Work();
      if (job->inside.fetch_sub(1) == 1) job->inside.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Offer> offers_;
  std::vector<std::thread> threads_;
};

void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t Crc32(const Pieces& body) {
  uint32_t crc = 0;
  body.ForEach(0, body.size(), [&](std::string_view stretch) {
    crc = crc32_gzip_refl(crc, Bytes(stretch), stretch.size());
  });
  return crc;
}

// The body as a gzip member: `head` and then `parts`, in order.
void GzipPieces(const Pieces& body, std::string& head, std::vector<std::string>& parts) {
  // No name, no time; deflate at its fastest (4), from a Unix system (3).
  head.assign("\x1f\x8b\x08\0\0\0\0\0\x04\x03", 10);
  uint32_t crc = 0;
  if (body.size() < kParallelFrom) {
    CompressRange(body, 0, body.size(), true, head);
    crc = Crc32(body);
    parts.clear();
  } else {
    Helpers& helpers = Helpers::Shared();
    // Two pieces a thread: one that starts late, or is held up by other
    // work on its core, leaves less for the others to wait on.
    const size_t threads = helpers.size() + 1;
    const size_t chunk = std::clamp(body.size() / (2 * threads) + 1, kMinChunk, kMaxChunk);
    const size_t count = std::max<size_t>(2, (body.size() + chunk - 1) / chunk);
    auto job = std::make_shared<Job>(body, count);
    helpers.Share(job, static_cast<unsigned>(count - 1));
    crc = Crc32(body);  // while the helpers wake
    job->Work();
    job->WaitForPieces();
    helpers.Withdraw(job);
    if (job->failed.load()) throw std::bad_alloc();
    parts = std::move(job->outputs);
  }
  std::string& tail = parts.empty() ? head : parts.back();
  PutLittleEndian32(tail, crc);
  PutLittleEndian32(tail, static_cast<uint32_t>(body.size()));  // ISIZE: the size mod 2^32
}

}  // namespace

bool AcceptsGzip(const HttpRequest& request) {
  Acceptance acceptance;
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreCase(name, "Accept-Encoding")) acceptance.Read(value);
  }
  const int gzip = acceptance.gzip >= 0 ? acceptance.gzip : acceptance.any;
  return gzip > 0 && gzip >= acceptance.identity;
}

std::string Gzip(std::string_view text) {
  Pieces body;
  body.Add(text);
  std::string head;
  std::vector<std::string> parts;
  GzipPieces(body, head, parts);
  for (const std::string& part : parts) head += part;
  return head;
}

void CompressForClient(const HttpRequest& request, HttpResponse& response) {
  if (!IsCompressibleType(response)) return;
  AddVary(response);
  if (response.status < 200 || response.status == 204 || response.status == 304 ||
      response.Header("Content-Encoding") != nullptr || response.BodySize() <= kSmallest ||
      !AcceptsGzip(request)) {
    return;
  }
  Pieces body;
  body.Add(response.body);
  for (const std::string& part : response.body_parts) body.Add(part);
  std::string head;
  std::vector<std::string> parts;
  try {
    GzipPieces(body, head, parts);
  } catch (const std::exception&) {
    return;  // short of memory or of threads: the answer goes out as it is
  }
  response.body = std::move(head);
  response.body_parts = std::move(parts);
  response.AddHeader("Content-Encoding", "gzip");
}

}  // namespace quillmark::http
