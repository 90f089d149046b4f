// The parent choices of the category form: the tree flattened into the
// component's TreeIds and TreeLabels, and the option elements made from them.
#ifndef QUILLMARK_CATEGORY_CLASS_TREE_LOAD_H_
#define QUILLMARK_CATEGORY_CLASS_TREE_LOAD_H_

#include <cstdint>
#include <string>

#include "category/category_tree.h"
#include "page/page_state.h"

namespace quillmark {

// Appends every category reachable from the root, in tree order, to TreeIds
// (its class_id) and TreeLabels (IndentText(level) + class_name, the name
// alone at the top), counting them in TreeCount and leaving TreeDepth as the
// level-by-level walk would. Expects the lists empty and the counters 0.
// Throws Error when a 32768th entry overflows TreeCount.
void ClassTreeLoad(PageState& state, const CategoryForest& forest);

// Appends one <option value="id"> per stored entry to `out` (the form is
// built in one buffer), " selected" on the entry whose id equals selected_id,
// labels escaped; nothing for empty lists. Throws ConversionError for a
// stored id outside -32768..32767.
void AppendClassOptions(std::string& out, const PageState& state, int16_t selected_id);
// About how many bytes the options take (more only where labels need escaping).
size_t ClassOptionsSize(const PageState& state);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CLASS_TREE_LOAD_H_
