// The row each class_id names, among rows held in class_id order. Both the
// tree order and the path rebuild step from a row to its parent's row by it.
#ifndef QUILLMARK_CATEGORY_ID_INDEX_H_
#define QUILLMARK_CATEGORY_ID_INDEX_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "category/category_tree.h"

namespace quillmark {

// Whether `id` fits the 16 bits a site's ids are held in.
inline bool IsShortId(int64_t id) {
  return id >= std::numeric_limits<int16_t>::min() && id <= std::numeric_limits<int16_t>::max();
}

// Keeps a pointer to `rows`, which must outlive it unchanged. When every id
// is short, a table over all 65,536 of them answers (the last row wins should
// an id repeat, and then the rows need no order); otherwise a search over the
// rows, which must then come in class_id order.
class IdIndex {
 public:
  explicit IdIndex(const std::vector<CategoryRow>& rows);

  // The index of the row whose class_id is `id`, or -1 where none is.
  int32_t Find(int64_t id) const {
    if (row_of_.empty()) return Search(id);
    return IsShortId(id) ? row_of_[static_cast<size_t>(id - kLowest)] : -1;
  }

 private:
  static constexpr int64_t kLowest = std::numeric_limits<int16_t>::min();

  int32_t Search(int64_t id) const;

  const std::vector<CategoryRow>* rows_;
  std::vector<int32_t> row_of_;  // by id - kLowest; empty when an id is not short
};

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_ID_INDEX_H_
