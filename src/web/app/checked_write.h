// The write a component page runs in when the host checks a rule about
// what the page is about to store: the check and the page's own writes are
// one transaction, so what the check found still holds when the page
// commits. Now the rule is that a save's department exists (field "branch"
// of /class act=save, /admin act=savenew and act=save, /profile act=save):
// the department can't be removed between the check and the page's commit.
//
// The page must write on connections sharing the one the check ran on (the
// request's SharedConnectionScope): its transactions join the shared one
// (data::SharedTransaction) instead of beginning their own.
#ifndef QUILLMARK_WEB_APP_CHECKED_WRITE_H_
#define QUILLMARK_WEB_APP_CHECKED_WRITE_H_

#include <optional>
#include <string_view>

#include "data/connection.h"
#include "web/app/request_input.h"

namespace quillmark::web {

class CheckedWrite {
 public:
  // For a request that stores a department: begins the shared transaction
  // on `conn`, takes the departments' writers' lock (branch.h's
  // kBranchWritersLock) and throws FieldError, naming the field by its
  // label ("所属部门不存在"), when no department has the id; the
  // transaction then rolls back. Opens nothing for any other request. The
  // number fields must have been checked (CheckNumberFields). Throws
  // DatabaseError.
  CheckedWrite(data::Connection& conn, std::string_view path, const RequestInput& input);

  // Commits what the page wrote; nothing to do when nothing was opened.
  // Without it, the destructor rolls everything back (the page threw).
  void Commit();

 private:
  std::optional<data::SharedTransaction> transaction_;
};

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_CHECKED_WRITE_H_
