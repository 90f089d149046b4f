// The threads of the crash test: writers that change categories through the
// host's pages and keep a book of what it confirmed, a writer that puts
// articles under categories through a connection of its own, and the rounds
// that tell them when the host serves.
#ifndef QUILLMARK_TESTS_WEB_CRASH_WRITERS_H_
#define QUILLMARK_TESTS_WEB_CRASH_WRITERS_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash_book.h"
#include "data/connection.h"
#include "killable_host.h"

namespace quillmark::web::testing {

// When the threads may talk to the host: while it serves. Each kill starts
// a new round; the threads park until the host serves again, so the
// database and the books can be checked while nothing writes.
class Rounds {
 public:
  struct Turn {
    uint16_t port;
    uint64_t round;
  };

  // Parks until the host serves in round `from` or later; nullopt once the
  // test ends.
  std::optional<Turn> Await(uint64_t from);
  // Whether a request sent in `round` may have been cut off by a kill.
  bool KilledSince(uint64_t round);
  // Before the kill: no thread sends from here on.
  void BeginKill();
  // Waits until `threads` threads are parked; false after a generous
  // deadline.
  bool AwaitParked(int threads);
  void Serve(uint16_t port);
  void End();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool serving_ = false;
  bool ended_ = false;
  uint64_t round_ = 0;
  uint16_t port_ = 0;
  int parked_ = 0;
};

// The ids the threads pick parents and article categories from, refreshed
// from the books at every check: the live categories of every writer and
// the deleted ones, whose children keep their parent_id.
class Choices {
 public:
  void Refresh(const std::vector<Book*>& books);
  // Mostly a live category, now and then the top (0) or a deleted one.
  int64_t Pick(std::mt19937& random);

 private:
  std::mutex mutex_;
  std::vector<int64_t> live_;
  std::vector<int64_t> deleted_;
};

struct Tally {
  int creates = 0;
  int refused_creates = 0;
  int moves = 0;
  int refused_moves = 0;
  int deletes = 0;
  int cut_off = 0;
};

// Sends category writes, one at a time, as a signed-in administrator, and
// keeps the book of what the host confirmed. Run it on a thread of its own
// with a connection to the site database of its own.
class Writer {
 public:
  Writer(int index, unsigned seed, std::string session, Rounds& rounds, Choices& choices,
         Problems& problems);
  void Run(data::Connection& conn);

  // Read only while the writer is parked.
  Book book;
  Tally tally;

 private:
  // False when the write's outcome is unknown.
  bool WriteOnce(data::Connection& conn, const Rounds::Turn& turn);
  bool Create(data::Connection& conn, const Rounds::Turn& turn);
  bool Move(int64_t id, Category& category, const Rounds::Turn& turn);
  bool Delete(int64_t id, const Rounds::Turn& turn);
  // The page the host answered with; nullopt when no page came, which is a
  // problem unless a kill cut the request off.
  std::optional<Answer> Send(const Rounds::Turn& turn, const std::string& method,
                             const std::string& target, const std::string& body);

  int index_;
  std::string session_;
  std::mt19937 random_;
  Rounds& rounds_;
  Choices& choices_;
  Problems& problems_;
  int made_ = 0;
  // The first few categories are only moved, so that articles stay under
  // categories that exist while the rest come and go within a second.
  std::set<int64_t> kept_;
};

// Puts articles under categories through the test's own connection, as
// another program writing the site database beside the host would. The
// category must exist when the article goes in; the insert and that check
// are one write transaction, so a delete comes wholly before or after.
class ArticleWriter {
 public:
  ArticleWriter(unsigned seed, Rounds& rounds, Choices& choices, Problems& problems);
  void Run(data::Connection& conn);

  PlacedArticles placed;  // read only while the writer is parked

 private:
  void Place(data::Connection& conn, int64_t category);

  std::mt19937 random_;
  Rounds& rounds_;
  Choices& choices_;
  Problems& problems_;
  int64_t last_ = 0;
};

}  // namespace quillmark::web::testing

#endif  // QUILLMARK_TESTS_WEB_CRASH_WRITERS_H_
