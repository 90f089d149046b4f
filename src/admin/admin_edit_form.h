// The edit form of one administrator account and the two select lists it
// shares with the new-administrator form.
#ifndef QUILLMARK_ADMIN_ADMIN_EDIT_FORM_H_
#define QUILLMARK_ADMIN_ADMIN_EDIT_FORM_H_

#include <string>

#include "page/page_state.h"
#include "quillmark/value.h"

namespace quillmark {

// Needs an open scope.Conn. The form of account scope.state.CurrentId,
// posting to "?act=save&id=…&page=…" with CurrentPage as it stands, or the
// not-found text when there is no such account. The password is never
// shown. Throws DatabaseError.
std::string AdminEditForm(PageScope& scope);

// The power select with `power` (a number, or null for none) marked.
std::string PowerSelect(const Value& power);

// Needs an open scope.Conn. The branch select: the organisation as branch 0
// (labelled with DWNAME), then every branch row, with each option equal to
// `branch` (a number, or null for none) marked. Throws DatabaseError.
std::string BranchOptions(PageScope& scope, const Value& branch);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_EDIT_FORM_H_
