#include "category/category_write.h"

#include "category/class_path_rebuild.h"
#include "quillmark/errors.h"

namespace quillmark {

CategoryWrite::CategoryWrite(data::Connection& conn) : conn_(conn) {
  transaction_.emplace(conn, data::TransactionKind::kImmediate);
  // Should the lock fail, the transaction rolls back as this member goes.
  conn.driver().LockUntilTransactionEnds(kCategoryWritersLock);
}

void CategoryWrite::Saved(int64_t id) {
  changes_.push_back({.kind = CategoryChange::Kind::kSaved, .id = id});
}

void CategoryWrite::Moved(int64_t id, std::optional<int64_t> from_parent, int64_t to_parent) {
  changes_.push_back({.kind = CategoryChange::Kind::kMoved,
                      .id = id,
                      .from_parent = from_parent,
                      .to_parent = to_parent});
}

void CategoryWrite::Deleted(int64_t id) {
  changes_.push_back({.kind = CategoryChange::Kind::kDeleted, .id = id});
}

CategoryForest CategoryWrite::Finish(Rebuild rebuild, size_t expected_rows,
                                     const std::function<void()>& after_rebuild, bool commit) {
  if (!transaction_) throw MisuseError("the category write is already finished", "COMMIT");
  // Both kinds rebuild everything: the recorded changes are kept for a
  // rebuild that starts from them.
  (void)rebuild;
  CategoryForest after = ClassPathRebuild(conn_, expected_rows);
  if (after_rebuild) after_rebuild();
  if (commit) transaction_->Commit();
  transaction_.reset();
  return after;
}

CategoryForest CategoryWrite::Commit(Rebuild rebuild, size_t expected_rows,
                                     const std::function<void()>& after_rebuild) {
  return Finish(rebuild, expected_rows, after_rebuild, true);
}

CategoryForest CategoryWrite::Rehearse(Rebuild rebuild, size_t expected_rows,
                                       const std::function<void()>& after_rebuild) {
  return Finish(rebuild, expected_rows, after_rebuild, false);
}

}  // namespace quillmark
