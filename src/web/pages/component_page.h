// A host page: binds this thread's object context to the request, creates
// the component by its name, sets ConnString and DWNAME and calls one page
// method, as the site's pages do.
#ifndef QUILLMARK_WEB_PAGES_COMPONENT_PAGE_H_
#define QUILLMARK_WEB_PAGES_COMPONENT_PAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session_store.h"
#include "quillmark/object_context.h"

namespace quillmark::web {

// Session "userid" and "userpower" of the signed-in administrator, keys
// compared without regard to case; any other key is empty.
class HostSession : public SessionObject {
 public:
  explicit HostSession(const accounts::SessionUser& user) : user_(user) {}
  Value Item(std::string_view key) const override;

 private:
  accounts::SessionUser user_;
};

struct ComponentCall {
  std::string_view method;       // "ClassSet", "adminset" or "Userset"
  std::string_view conn_string;
  std::string_view org;
  std::string_view client;       // the client's address, for the history
};

// A category the page's table leaves out (see OutcomeObject::Unattached).
struct UnattachedCategory {
  int64_t id = 0;
  std::string name;
  Value parent;
};

// What the page told the host besides its markup.
struct PageOutcome {
  std::optional<ActionEnd> end;  // none when the page took no action
  std::vector<std::string> messages;
  std::vector<UnattachedCategory> unattached;
};

// What a page call gives: the response output (the banner), then the
// fragment the method returned, kept apart so neither is copied to join them.
struct ComponentOutput {
  std::string written;
  std::string fragment;
  PageOutcome outcome;
};

// Runs the call; the page's changes are recorded in the history under the
// signed-in account and the client's address. Throws whatever the
// component throws.
ComponentOutput RunComponentPage(const ComponentCall& call, FormPairs query, FormPairs form,
                                 const accounts::SessionUser& user);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_COMPONENT_PAGE_H_
