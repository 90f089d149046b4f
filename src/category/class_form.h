// The add and edit form of a category, with its department and parent
// choices.
#ifndef QUILLMARK_CATEGORY_CLASS_FORM_H_
#define QUILLMARK_CATEGORY_CLASS_FORM_H_

#include <cstdint>
#include <string>

#include "page/page_state.h"

namespace quillmark {

// Appends the form for category `id` (0: a new category), posting to
// "?act=save&id=<id>", to `out` (the page is built in one buffer). An id that
// names no row gives a new category's values under the edit title. Needs Conn
// open and the tree lists filled (ClassTreeLoad). Throws ConversionError for a
// stored null in class_name, class_order, isshow, branch_id or parent_id or a
// number outside 16 bits, DatabaseError from the database.
void AppendClassForm(std::string& out, PageScope& scope, int16_t id);
// About how many bytes the form takes with the stored parent choices.
size_t ClassFormSize(const PageState& state);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CLASS_FORM_H_
