// The one way to change the jwclass table. A category change, its history
// entry and the path rebuild after it succeed or fail as one, and writers of
// categories queue behind each other: a CategoryWrite begins an immediate
// transaction and takes the category writers' lock, the caller makes its
// change (and writes its history entry) on conn(), tells the write what the
// change did, and Commit() rebuilds the paths and commits.
#ifndef QUILLMARK_CATEGORY_CATEGORY_WRITE_H_
#define QUILLMARK_CATEGORY_CATEGORY_WRITE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "category/category_tree.h"
#include "data/connection.h"

namespace quillmark {

// The key of the lock a CategoryWrite takes inside its transaction
// (data::Driver::LockUntilTransactionEnds): any fixed 64-bit key no other
// user of the database takes ("QMCATWRT"). Only CategoryWrite takes it.
inline constexpr int64_t kCategoryWritersLock = 0x51'4D'43'41'54'57'52'54;

// What one change did to a category, as the rebuild needs to know it.
struct CategoryChange {
  enum class Kind : uint8_t {
    kSaved,    // a new row, or fields of a row other than its parent
    kMoved,    // the row's parent changed
    kDeleted,  // the row is gone
  };
  Kind kind = Kind::kSaved;
  int64_t id = 0;
  // kMoved: the parent before, nullopt when it was no whole number (the
  // row was nobody's child then), and the parent after.
  std::optional<int64_t> from_parent = {};
  int64_t to_parent = 0;

  bool operator==(const CategoryChange&) const = default;
};

// How much Commit rebuilds.
enum class Rebuild : uint8_t {
  kChanged,  // what the recorded changes reach
  kFull,     // every category, whatever was recorded (the repair, the import)
};

// Neither copied nor moved: it lives in the scope of its change.
class CategoryWrite {
 public:
  // Begins the transaction on `conn` (open, with no transaction begun) and
  // takes the lock; waits while another writer holds it. Throws
  // DatabaseError, MisuseError inside a transaction.
  explicit CategoryWrite(data::Connection& conn);
  // Rolls back unless committed, which also frees the lock; never throws.
  ~CategoryWrite() = default;
  CategoryWrite(const CategoryWrite&) = delete;
  CategoryWrite& operator=(const CategoryWrite&) = delete;

  // The connection the change and its history entry are written on.
  data::Connection& conn() const { return conn_; }

  // What the change did, recorded in the order it did it.
  void Saved(int64_t id);
  void Moved(int64_t id, std::optional<int64_t> from_parent, int64_t to_parent);
  void Deleted(int64_t id);
  const std::vector<CategoryChange>& changes() const { return changes_; }

  // Rebuilds the paths (ClassPathRebuild), runs `after_rebuild` when given,
  // then commits. Every commit rebuilds every category for now; the
  // recorded changes are what a narrower rebuild would start from. Returns
  // the rows as the rebuild read them, after the change; `expected_rows`
  // only makes room in advance. `after_rebuild` holds the steps that must
  // wait until the rebuild can no longer fail, since nothing undoes them
  // (PostgreSQL never takes back a sequence it moved). Throws
  // ConversionError and DatabaseError, what `after_rebuild` throws, and
  // MisuseError once committed or rehearsed; a write that throws keeps
  // nothing the transaction holds.
  CategoryForest Commit(Rebuild rebuild = Rebuild::kChanged, size_t expected_rows = 0,
                        const std::function<void()>& after_rebuild = {});
  // The same steps, then everything rolls back instead of committing: a dry
  // run fails where the write itself would.
  CategoryForest Rehearse(Rebuild rebuild = Rebuild::kChanged, size_t expected_rows = 0,
                          const std::function<void()>& after_rebuild = {});

 private:
  CategoryForest Finish(Rebuild rebuild, size_t expected_rows,
                        const std::function<void()>& after_rebuild, bool commit);

  data::Connection& conn_;
  // Empty once committed or rehearsed; its destructor rolls back.
  std::optional<data::Transaction> transaction_;
  std::vector<CategoryChange> changes_;
};

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_WRITE_H_
