// The category management page (ClassSet) from the flattening of the tree
// on: the component has read act and id and opened Conn.
#ifndef QUILLMARK_CATEGORY_CATEGORY_PAGE_H_
#define QUILLMARK_CATEGORY_CATEGORY_PAGE_H_

#include <string>
#include <string_view>

#include "page/page_state.h"

namespace quillmark {

// Needs scope.Conn open and scope.state.CurrentId set. Returns the fragment:
// the edit form for "edit", else the table and the new-category form after
// the action ("del", "save", or none). Throws the errors of errors.h.
std::string RunClassSet(PageScope& scope, std::string_view act);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_PAGE_H_
