#include "web/pages/history_restore.h"

#include <string_view>

#include "accounts/account_restore.h"
#include "category/category_restore.h"
#include "quillmark/errors.h"

namespace quillmark::web {
bool CanRestore(const history::Entry& entry) {
  if (entry.action != "delete" || !entry.before || entry.object_id <= 0) return false;
  return (entry.page == "class" && entry.object_kind == history::kCategory) ||
         (entry.page == "admin" && entry.object_kind == history::kAccount);
}

RestoreResult RestoreFromEntry(data::Connection& conn, const history::Entry& entry,
                               const history::Actor& actor) {
  if (!CanRestore(entry)) return history::Refused(std::string(kNotRestorable));
  try {
    if (entry.object_kind == history::kCategory) {
      return RestoreCategory(conn, entry, actor);
    }
    return accounts::RestoreAccount(conn, entry, actor);
  } catch (const DatabaseError&) {
    throw;
  } catch (const Error&) {
    // Fields that no longer read as the history writes them.
    return history::Refused("这条记录的内容无法读取，不能恢复。");
  }
}

}  // namespace quillmark::web
