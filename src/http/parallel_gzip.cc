#include "http/parallel_gzip.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quillmark::http {

namespace {

// Below this a body is compressed on the caller's thread in one go: handing
// it to other threads would cost more than it saves.
constexpr size_t kParallelFrom = 128 * 1024;
// The smallest range: big enough that setting up its dictionary is a small
// share of its work.
constexpr size_t kMinChunk = 64 * 1024;
constexpr size_t kWindow = 32 * 1024;  // what deflate can refer back to
// This library's level 1 packs a page as tightly as zlib's level 1 in a
// third of the time; its levels 2 and 3 gain about a percent.
constexpr int kLevel = 1;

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
void CompressRange(const BodyPieces& body, size_t begin, size_t end, bool last, std::string& out) {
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

void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t Crc32(const BodyPieces& body, size_t begin, size_t end) {
  uint32_t crc = 0;
  body.ForEach(begin, end, [&](std::string_view stretch) {
    crc = crc32_gzip_refl(crc, Bytes(stretch), stretch.size());
  });
  return crc;
}

// CRC values are polynomials over GF(2), kept bit-reflected (x^0 is the top
// bit). With them the CRCs of ranges checked on separate threads make the
// CRC of the whole body, so that no thread reads all of it a second time.
constexpr uint32_t kCrcPolynomial = 0xedb88320;

// a times b, modulo the polynomial.
uint32_t MultiplyModPolynomial(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return product;
}

// The CRC of `first`'s bytes followed by `second`'s, `second_size` of them.
uint32_t CombineCrc(uint32_t first, uint32_t second, uint64_t second_size) {
  uint32_t shift = 1u << 31;   // x^0; becomes x^(8 * second_size)
  uint32_t square = 1u << 23;  // x^8, then x^16, x^32 ...
  for (; second_size != 0; second_size >>= 1) {
    if ((second_size & 1) != 0) shift = MultiplyModPolynomial(square, shift);
    square = MultiplyModPolynomial(square, square);
  }
  return MultiplyModPolynomial(shift, first) ^ second;
}

}  // namespace

// A large body's compression: its ranges, claimed one by one by whichever
// thread is free, the caller's included. The count is fixed here, so a
// helper that arrives late reads nothing the caller may be moving away.
struct GzipJob {
  GzipJob(const BodyPieces& pieces, size_t ranges)
      : body(pieces), count(ranges), outputs(ranges), crcs(ranges) {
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
        crcs[i] = Crc32(body, begin, end);
      } catch (...) {
        failed.store(true);
      }
      if (left.fetch_sub(1) == 1) left.notify_all();
    }
  }

  // Every range is done.
  void WaitForRanges() {
    for (int n; (n = left.load()) != 0;) left.wait(n);
  }

  // The whole body's, once every range is done.
  uint32_t Crc() const {
    uint32_t crc = crcs[0];
    for (size_t i = 1; i < count; ++i) {
      crc = CombineCrc(crc, crcs[i], std::min(body.size(), (i + 1) * chunk) - i * chunk);
    }
    return crc;
  }

  // Every helper that joined has left Work.
  void WaitForHelpers() {
    for (int n; (n = inside.load()) != 0;) inside.wait(n);
  }

  const BodyPieces& body;  // read only while a range is unfinished
  const size_t count;
  size_t chunk;
  std::vector<std::string> outputs;
  std::vector<uint32_t> crcs;
  std::atomic<size_t> next{0};
  std::atomic<int> left;
  std::atomic<int> inside{0};  // helpers inside Work
  std::atomic<bool> failed{false};
};

void BodyPieces::Add(std::string_view piece) {
  if (piece.empty()) return;
  pieces_.push_back(piece);
  starts_.push_back(size_);
  size_ += piece.size();
}

void GzipHelpers::Start(unsigned count) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  threads_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] { Run(); });
      running_.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::system_error&) {
    // Fewer helpers, then; the caller's thread can do all the work.
  }
}

void GzipHelpers::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    running_.store(0, std::memory_order_relaxed);
    // A caller whose offer goes unanswered takes its ranges itself.
    offers_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void GzipHelpers::Share(const std::shared_ptr<GzipJob>& job, unsigned wanted) {
  {
    std::lock_guard lock(mutex_);
    wanted = std::min(wanted, size());
    if (stopping_ || wanted == 0) return;
    offers_.push_back({job, wanted});
  }
  if (wanted == size()) {
    ready_.notify_all();
  } else {
    for (unsigned i = 0; i < wanted; ++i) ready_.notify_one();
  }
}

void GzipHelpers::Withdraw(const std::shared_ptr<GzipJob>& job) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(offers_, [&](const Offer& offer) { return offer.job == job; });
  }
  job->WaitForHelpers();
}

void GzipHelpers::Run() {
  for (;;) {
    std::shared_ptr<GzipJob> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !offers_.empty(); });
      if (stopping_) return;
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

void GzipBody(const BodyPieces& body, GzipHelpers* helpers, std::string& head,
              std::vector<std::string>& parts) {
  // No name, no time; deflate at its fastest (4), from a Unix system (3).
  head.assign("\x1f\x8b\x08\0\0\0\0\0\x04\x03", 10);
  // A range a thread: more would add flushes and dictionaries, and wake
  // helpers that have no core to run on at once.
  const size_t threads = (helpers != nullptr ? helpers->size() : 0) + 1;
  const size_t count = body.size() < kParallelFrom ? 1 : std::min(threads, body.size() / kMinChunk);
  uint32_t crc = 0;
  if (count < 2) {
    CompressRange(body, 0, body.size(), true, head);
    crc = Crc32(body, 0, body.size());
    parts.clear();
  } else {
    auto job = std::make_shared<GzipJob>(body, count);
    helpers->Share(job, static_cast<unsigned>(count - 1));
    job->Work();
    job->WaitForRanges();
    helpers->Withdraw(job);
    if (job->failed.load()) throw std::bad_alloc();
    crc = job->Crc();
    parts = std::move(job->outputs);
  }
  std::string& tail = parts.empty() ? head : parts.back();
  PutLittleEndian32(tail, crc);
  PutLittleEndian32(tail, static_cast<uint32_t>(body.size()));  // ISIZE: the size mod 2^32
}

}  // namespace quillmark::http
