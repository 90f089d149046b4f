// The decisions around a component page that need no visit: the numbers it
// reads, where a done change goes back to, which request gets the delete
// question instead of the page and what that question says, and which
// request changes an account. Values are looked up as the page looks them
// up (PageValue: the query string first, then the form).
#ifndef QUILLMARK_WEB_PAGES_COMPONENT_FLOW_H_
#define QUILLMARK_WEB_PAGES_COMPONENT_FLOW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "category/category_deletion.h"
#include "quillmark/object_context.h"
#include "web/app/request_input.h"

namespace quillmark::web {

// A number field as the page reads it: 0 when absent or empty. Throws
// ConversionError for one that doesn't convert; CheckNumberFields refuses
// those before a page runs.
int16_t PageNumber(const RequestInput& input, std::string_view key);

// The page a done change sends the browser back to: the route's own view at
// `path`, and for the administrator list the page it was on, written as the
// number reads ("/admin?page=2"), so no other text of the request reaches
// the location.
std::string ViewAfterChange(std::string_view path, const RequestInput& input);

// The layout's outcome: "done", "refused", or "" when the page took no
// action.
std::string_view OutcomeName(const std::optional<ActionEnd>& end);

enum class DeleteTarget { kCategory, kAccount };

struct DeleteAsk {
  DeleteTarget target = DeleteTarget::kCategory;
  int16_t id = 0;
  int16_t page = 0;  // the administrator list's page the answers return to; 0 for none
};

// Whether the request at `path` gets the delete question instead of its
// page: a delete link (act "del", any method but POST) on "/class" or
// "/admin". nullopt for the rest, and for an administrator's own account
// (`user_id`), whose refusal is the page's; "/profile" has no delete.
// Throws ConversionError for an id or page that doesn't convert; the id is
// read on every path a delete link reaches.
std::optional<DeleteAsk> DeleteQuestionOf(std::string_view path, std::string_view method,
                                          const RequestInput& input, int64_t user_id);

// The question's page content for what the database holds: 200 with the
// question, or 404 when the row is gone (its history, where the delete can
// be undone, linked as the question links it).
struct QuestionPage {
  int status = 200;
  std::string content;
};
// `history_link`: the viewer may see the history.
QuestionPage CategoryQuestionPage(int16_t id, const std::optional<CategoryDeletion>& deletion,
                                  bool history_link);
QuestionPage AccountQuestionPage(const DeleteAsk& ask, const std::optional<std::string>& name);

// A change of accounts the look-alike keys must follow, with the account a
// save may have renamed.
struct AccountChange {
  std::optional<int64_t> renamed;
};
// Which request changes an account: a profile save (renaming `user_id`),
// an administrator save (renaming the account of its id), a batch create or
// a delete on the administrator list. nullopt for every other request.
std::optional<AccountChange> AccountChangeOf(std::string_view path, const RequestInput& input,
                                             int64_t user_id);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_COMPONENT_FLOW_H_
