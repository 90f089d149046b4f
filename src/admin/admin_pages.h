// The administrator pages (adminset, Userset) after their first steps: the
// component has opened Conn and read CurrentId, act and (adminset) page.
#ifndef QUILLMARK_ADMIN_ADMIN_PAGES_H_
#define QUILLMARK_ADMIN_ADMIN_PAGES_H_

#include <string>
#include <string_view>

#include "page/page_state.h"

namespace quillmark {

// adminset after its first reads: the operation named by act (savenew,
// save, del), then one view (the add form, the edit form, or the list).
std::string RunAdminset(PageScope& scope, std::string_view act);
// Userset after its first reads: the save for "save", then always the
// edit form of the signed-in administrator's own account.
std::string RunUserset(PageScope& scope, std::string_view act);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_PAGES_H_
