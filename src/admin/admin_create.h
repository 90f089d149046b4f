// The new-administrator form and the batch creation it posts to.
#ifndef QUILLMARK_ADMIN_ADMIN_CREATE_H_
#define QUILLMARK_ADMIN_ADMIN_CREATE_H_

#include <string>

#include "page/page_state.h"

namespace quillmark {

// Needs an open scope.Conn. The form posting to "?act=savenew", with branch
// 0 and power 7 preselected and the password prefilled with
// scope.default_password. Throws DatabaseError.
std::string AdminAddForm(PageScope& scope);

// Needs an open scope.Conn. Creates one account per cleaned name of request
// S1 (separated by CR LF or "|"), each with the hash of request T1 and the
// posted branch and power, skipping and reporting names in use; returns the
// AlertScript of the report. Every account is stored as soon as its name is
// tested. Throws DatabaseError, e.g. for a branch or power that its integer
// column can't hold; the accounts stored before stay.
std::string AdminCreate(PageScope& scope);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_CREATE_H_
