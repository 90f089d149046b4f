// The paged table of administrator accounts, the default view of adminset.
#ifndef QUILLMARK_ADMIN_ADMIN_LIST_H_
#define QUILLMARK_ADMIN_ADMIN_LIST_H_

#include <string>

#include "page/page_state.h"

namespace quillmark {

inline constexpr int kAdminPageSize = 20;

// Needs an open scope.Conn. Corrects scope.state.CurrentPage into 1..the
// last page (left at 1 when there is no account) and returns the table of
// that page with its pager and the link to the new-administrator form.
// Throws DatabaseError.
std::string AdminList(PageScope& scope);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_LIST_H_
