#include "category/id_index.h"

#include <algorithm>

namespace quillmark {

IdIndex::IdIndex(const std::vector<CategoryRow>& rows) : rows_(&rows) {
  const bool all_short =
      std::all_of(rows.begin(), rows.end(), [](const CategoryRow& r) { return IsShortId(r.id); });
  if (!all_short) return;
  row_of_.assign(size_t{1} << 16, -1);
  for (size_t i = 0; i < rows.size(); ++i) {
    row_of_[static_cast<size_t>(rows[i].id - kLowest)] = static_cast<int32_t>(i);
  }
}

int32_t IdIndex::Search(int64_t id) const {
  auto it = std::lower_bound(rows_->begin(), rows_->end(), id,
                             [](const CategoryRow& r, int64_t v) { return r.id < v; });
  return it != rows_->end() && it->id == id ? static_cast<int32_t>(it - rows_->begin()) : -1;
}

}  // namespace quillmark
