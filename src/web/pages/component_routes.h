// The component's pages as the host serves them: the number and password
// checks before a page runs, the question a delete link leads to, the
// redirect after a done change with its messages kept for the next page,
// and the layout around the fragment with the host's own sections.
#ifndef QUILLMARK_WEB_PAGES_COMPONENT_ROUTES_H_
#define QUILLMARK_WEB_PAGES_COMPONENT_ROUTES_H_

#include <string_view>

#include "web/app/visit.h"

namespace quillmark::web {

// The page at `path` ("/class", "/admin", "/profile"), made by the
// component's page method `method`, for the administrator the gate let in.
http::HttpResponse ComponentPage(std::string_view path, std::string_view method, Visit& visit);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_COMPONENT_ROUTES_H_
