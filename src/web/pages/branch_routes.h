// The departments page (/branches), for system administrators: the list
// with the number of categories and accounts in each, a form to rename and
// one to reorder each, a delete link that asks first, and a form to add.
// Every change is a same-origin POST; a done one redirects back to the
// list with its message kept for it, a refused one shows the list with the
// refusal as its banner.
#ifndef QUILLMARK_WEB_PAGES_BRANCH_ROUTES_H_
#define QUILLMARK_WEB_PAGES_BRANCH_ROUTES_H_

#include "web/app/visit.h"

namespace quillmark::web {

// The page, for the administrator the gate let in (power 9).
http::HttpResponse BranchPage(Visit& visit);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_BRANCH_ROUTES_H_
