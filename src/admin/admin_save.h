// Saving an edited administrator account, and deleting one.
#ifndef QUILLMARK_ADMIN_ADMIN_SAVE_H_
#define QUILLMARK_ADMIN_ADMIN_SAVE_H_

#include <string>

#include "page/page_state.h"

namespace quillmark {

// Needs an open scope.Conn. Stores the posted edit form into account
// scope.state.CurrentId: renames only to a free name, stores the hash of a
// non-empty T3, and changes the power only of another account and only for
// a session userpower of 9 or more. Returns the AlertScript of its messages,
// or "" without touching the database when the cleaned T2 is empty.
// Throws ConversionError for a T4, branch or power (where read) that isn't a
// 16-bit integer, before anything is written; DatabaseError, ConflictError.
std::string AdminSave(PageScope& scope);

// Needs an open scope.Conn. Deletes account scope.state.CurrentId, unless it
// is the session's own userid (absent counts as 0): then the refusal alert.
// Returns "" after a delete. Throws ConversionError, DatabaseError.
std::string AdminDelete(PageScope& scope);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_SAVE_H_
