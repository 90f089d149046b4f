// Saving an edited administrator account, and deleting one.
#ifndef QUILLMARK_ADMIN_ADMIN_SAVE_H_
#define QUILLMARK_ADMIN_ADMIN_SAVE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "history/history.h"
#include "page/page_state.h"

namespace quillmark {

// Needs an open scope.Conn. Stores the posted edit form into account
// scope.state.CurrentId: renames only to a free name, stores the hash of a
// non-empty T3, and changes the power only of another account and only for
// a session userpower of 9 or more. Returns the AlertScript of its messages,
// or "" without touching the database when the cleaned T2 is empty.
// Throws ConversionError for a T4, branch or power (where read) that isn't a
// 16-bit integer, before anything is written; DatabaseError, ConflictError.
// The save and its history entry ("save", fields before and after, and
// kPasswordChanged when T3 set one) are one transaction.
std::string AdminSave(PageScope& scope);

// Needs an open scope.Conn. Deletes account scope.state.CurrentId, unless it
// is the session's own userid (absent counts as 0): then the refusal alert.
// Returns "" after a delete. Throws ConversionError, DatabaseError. The
// delete and its history entry are one transaction.
std::string AdminDelete(PageScope& scope);

// Hands the hook the entry of an account change, `after` read now.
void RecordAccountChange(const PageScope& scope, std::string_view action, int64_t id,
                         const std::optional<history::RowSnapshot>& before,
                         std::string_view note = {});

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_SAVE_H_
