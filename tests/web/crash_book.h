// What the crash test remembers of the writes a killed host confirmed, and
// the checks it runs on the site database after each restart. Every check
// reads the rows through the test's own connection and adds what it finds
// wrong to a Problems list; none of them throws for a wrong row.
#ifndef QUILLMARK_TESTS_WEB_CRASH_BOOK_H_
#define QUILLMARK_TESTS_WEB_CRASH_BOOK_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/connection.h"

namespace quillmark::web::testing {

// Problems found by any thread of the test, kept in the order found.
class Problems {
 public:
  void Add(std::string what);
  // All found so far, one per line; "" when none.
  std::string Text() const;
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
  size_t dropped_ = 0;  // past the first screenfuls only the count is kept
};

struct Category {
  int64_t parent = 0;
  std::string name;
};

enum class Change { kCreate, kMove, kDelete };

// A write whose answer the kill cut off: it may or may not be stored.
struct Unanswered {
  Change change;
  int64_t id;      // 0 for a create
  int64_t parent;  // the parent asked for
  std::string name;
};

// One writer's categories: it alone creates, moves and deletes them, so
// the last confirmed write of each says what the database must hold.
struct Book {
  std::map<int64_t, Category> live;  // by class_id
  std::set<int64_t> deleted;         // confirmed deletions
  std::optional<Unanswered> unanswered;
};

struct StoredCategory {
  int64_t parent = 0;
  std::string name;
  std::string path;
  std::string child;
};
using StoredCategories = std::map<int64_t, StoredCategory>;

StoredCategories ReadCategories(data::Connection& conn);

// PRAGMA integrity_check answers "ok".
void CheckIntegrity(data::Connection& conn, Problems& problems);

// Every stored class_path and class_child against the same texts worked out
// here from the parent links alone.
void CheckEncodings(const StoredCategories& rows, Problems& problems);

// Every confirmed write of every book holds and no row is unaccounted for.
// An unanswered write may have been stored or not; the book takes what the
// database shows, provided it is one of the two.
void CheckBooks(const StoredCategories& rows, std::vector<Book*> books, Problems& problems);

// Articles by article_id, with the class_id each was inserted under.
using PlacedArticles = std::map<int64_t, int64_t>;

// Every article placed is stored, under its category while that exists and
// under 0 once it is deleted; no other article is stored.
void CheckArticles(data::Connection& conn, const StoredCategories& rows,
                   const PlacedArticles& placed, Problems& problems);

}  // namespace quillmark::web::testing

#endif  // QUILLMARK_TESTS_WEB_CRASH_BOOK_H_
