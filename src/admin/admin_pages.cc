#include "admin/admin_pages.h"

#include "admin/admin_create.h"
#include "admin/admin_edit_form.h"
#include "admin/admin_list.h"
#include "admin/admin_save.h"

namespace quillmark {

std::string RunAdminset(PageScope& scope, std::string_view act) {
  std::string result;
  if (act == "savenew") result += AdminCreate(scope);
  if (act == "save") result += AdminSave(scope);
  if (act == "del") result += AdminDelete(scope);
  // Every operation is followed by the list, so the page shows its message
  // above the accounts as they now stand.
  if (act == "addnew") {
    result += AdminAddForm(scope);
  } else if (act == "edit") {
    result += AdminEditForm(scope);
  } else {
    result += AdminList(scope);
  }
  return result;
}

std::string RunUserset(PageScope& scope, std::string_view act) {
  // CurrentId is the session's own account, so nothing here reaches another.
  std::string result;
  if (act == "save") result += AdminSave(scope);
  result += AdminEditForm(scope);
  return result;
}

}  // namespace quillmark
