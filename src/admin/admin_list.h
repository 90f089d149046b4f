// The paged table of administrator accounts, the default view of adminset.
#ifndef QUILLMARK_ADMIN_ADMIN_LIST_H_
#define QUILLMARK_ADMIN_ADMIN_LIST_H_

#include <string>

#include "data/paged_query.h"
#include "page/page_state.h"

namespace quillmark {

inline constexpr int kAdminPageSize = 20;

// The list's rows and how they are paged. user_id is the last tie-break so
// that accounts equal in order and branch keep their place between requests
// on every engine, and so that a page by offset holds what a walk reaches
// there. The left join meets at most one branch (on its key) and so neither
// adds nor drops an account: the count and the page's keys need no branch.
// The page's keys are found in the order alone, which the list's index
// gives without visiting the rows; only the page's rows are then read and
// joined, and the outer order puts them back in place.
inline constexpr data::PagedQuery kAdminListQuery = {
    .select =
        "select ywusers.*,branch.branch_name from ywusers left join branch on "
        "ywusers.user_branch=branch.branch_id order by ywusers.user_order "
        "desc,ywusers.user_branch,ywusers.user_id",
    .count = "select count(*) from ywusers",
    .page =
        "select ywusers.*,branch.branch_name from ywusers left join branch on "
        "ywusers.user_branch=branch.branch_id where ywusers.user_id in (select "
        "ywusers.user_id from ywusers order by ywusers.user_order desc,ywusers.user_branch,"
        "ywusers.user_id limit ? offset ?) order by ywusers.user_order "
        "desc,ywusers.user_branch,ywusers.user_id",
};

// Needs an open scope.Conn. Corrects scope.state.CurrentPage into 1..the
// last page (left at 1 when there is no account) and returns the table of
// that page with its pager and the link to the new-administrator form.
// Throws DatabaseError.
std::string AdminList(PageScope& scope);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_ADMIN_LIST_H_
