// The category table of the category page: a header row, then one row per
// category reachable from the root in tree order, indented by level.
#ifndef QUILLMARK_CATEGORY_CLASS_LIST_H_
#define QUILLMARK_CATEGORY_CLASS_LIST_H_

#include <string>

#include "category/category_tree.h"
#include "page/page_state.h"

namespace quillmark {

// Appends the whole table over the forest to `out` (the page is built in one
// buffer); leaves ListDepth as the level-by-level walk would. Writes nothing
// to the database. Throws Error when a level overflows the 16-bit depth
// counter.
void AppendClassList(std::string& out, PageState& state, const CategoryForest& forest);
// About how many bytes the table takes, to make room for it at once.
size_t ClassListSize(const CategoryForest& forest);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CLASS_LIST_H_
