#include "category/id_index.h"

#include <algorithm>

namespace quillmark {

IdIndex::IdIndex(const std::vector<CategoryRow>& rows) : rows_(&rows) {
  // One pass: a wide id, which only data from outside the site holds, throws
  // the table away again.
  row_of_.assign(size_t{1} << 16, -1);
  int32_t* const row_of = row_of_.data();
  const size_t n = rows.size();
  for (size_t i = 0; i < n; ++i) {
    const int64_t id = rows[i].id;
    if (!IsShortId(id)) {
      row_of_ = std::vector<int32_t>();
      return;
    }
    row_of[static_cast<size_t>(id - kLowest)] = static_cast<int32_t>(i);
  }
}

int32_t IdIndex::Search(int64_t id) const {
  auto it = std::lower_bound(rows_->begin(), rows_->end(), id,
                             [](const CategoryRow& r, int64_t v) { return r.id < v; });
  return it != rows_->end() && it->id == id ? static_cast<int32_t>(it - rows_->begin()) : -1;
}

}  // namespace quillmark
