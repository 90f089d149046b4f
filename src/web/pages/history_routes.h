// The history page (/history), for system administrators: every change,
// newest first, 50 a page, continued from the last entry shown; filters by
// account, object, kind and date; each entry a sentence with its fields
// before and after on demand; and a restore (asked first, then a
// same-origin POST) for a deleted category or account.
#ifndef QUILLMARK_WEB_PAGES_HISTORY_ROUTES_H_
#define QUILLMARK_WEB_PAGES_HISTORY_ROUTES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "web/app/visit.h"

namespace quillmark::web {

// The page, for the administrator the gate let in (power 9).
http::HttpResponse HistoryPage(Visit& visit);

// Where one object's history is shown: `kind` as the history names it
// (history::kCategory, ...).
std::string ObjectHistoryLink(std::string_view kind, int64_t id);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_HISTORY_ROUTES_H_
