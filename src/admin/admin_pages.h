// The administrator pages (adminset, Userset) after their first steps: the
// component has opened Conn and read CurrentId, act and (adminset) page.
#ifndef QUILLMARK_ADMIN_ADMIN_PAGES_H_
#define QUILLMARK_ADMIN_ADMIN_PAGES_H_

#include <string>
#include <string_view>

#include "page/page_state.h"

namespace quillmark {

// adminset from step 5 on: the operation named by act, then one view.
std::string RunAdminset(PageScope& scope, std::string_view act);
// Userset from step 4 on: the save for "save", then the edit form.
std::string RunUserset(PageScope& scope, std::string_view act);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_PAGES_H_
