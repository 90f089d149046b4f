// Stores the posted category form: a new jwclass row for id 0, else the
// row of the category being edited.
#ifndef QUILLMARK_CATEGORY_CLASS_SAVE_H_
#define QUILLMARK_CATEGORY_CLASS_SAVE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "category/category_write.h"
#include "history/history.h"
#include "page/page_state.h"

namespace quillmark {

// The refusal shown when the posted parent lies inside the category's own
// subtree.
inline constexpr std::string_view kParentInsideSubtreeMessage =
    "不能把栏目移到它自己的下级栏目之下！";

// The refusal shown when the posted parent names no category (a form left
// open while the parent was deleted).
inline constexpr std::string_view kMissingParentMessage = "所选的父栏目不存在，请刷新后重试！";

// Writes class_name (T1 as posted), class_order (T2, converted by the
// database), isshow (C1 == "ON"), canadd (C2 == "ON"), branch_id (branch)
// and, unless it equals id, parent_id. Returns the empty text; nothing is
// written for an id that names no row. A parent that is neither 0 nor an
// existing category, or whose stored chain of parents reaches the category,
// is refused when it would be written: nothing is written and the result is
// an alert. Needs `write` open on scope.Conn. Throws ConversionError for
// branch or parent_id, DatabaseError for T2 or the write, IdsExhaustedError
// when a new category would need an id beyond 32767. A save that stores
// tells `write` (Saved, or Moved when the parent changed) and hands the
// history hook its entry: "create", "move" (the parent changed) or "edit",
// with the fields before and after.
std::string ClassSave(PageScope& scope, int16_t id, CategoryWrite& write);

// A category's fields as its history entries keep them, without the derived
// path and descendant list; nullopt when no row has the id.
std::optional<history::RowSnapshot> CategoryFields(data::Connection& conn, int64_t id);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CLASS_SAVE_H_
