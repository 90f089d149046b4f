// The question a delete link leads to: what the delete will do, read from
// the database, with 确认删除 (a POST that runs the page's own delete) and
// 取消. The link itself changes nothing.
#ifndef QUILLMARK_WEB_PAGES_DELETE_QUESTION_H_
#define QUILLMARK_WEB_PAGES_DELETE_QUESTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "category/category_deletion.h"
#include "data/connection.h"

namespace quillmark::web {

// The account's name; nullopt when no account has the id.
std::optional<std::string> ReadAccountName(data::Connection& conn, int64_t id);

// The questions, as page content. With `history_link` (a viewer who may
// see the history), the category's history is linked; the account
// question, on a page only such viewers reach, always links it.
std::string RenderCategoryDeleteQuestion(const CategoryDeletion& deletion, bool history_link);
// `page`, when not 0, is the list page the answers return to.
std::string RenderAccountDeleteQuestion(int64_t id, std::string_view name, int page);
// The question of another list at `page` ("/branches"): `details`, markup,
// says what the delete does.
std::string RenderDeleteQuestion(std::string_view title, std::string_view what, int64_t id,
                                 std::string_view name, std::string_view details,
                                 std::string_view page);
// For a link whose row is gone: `what` is "栏目" or "管理员", `back` the
// list to go back to; a `history_kind` links the object's history, where
// its delete can be undone.
std::string RenderNothingToDelete(std::string_view what, int64_t id, std::string_view back,
                                  std::string_view history_kind = {});

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_DELETE_QUESTION_H_
