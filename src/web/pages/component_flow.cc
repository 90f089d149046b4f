#include "web/pages/component_flow.h"

#include "history/history.h"
#include "quillmark/value.h"
#include "web/pages/delete_question.h"

namespace quillmark::web {

int16_t PageNumber(const RequestInput& input, std::string_view key) {
  const std::string* value = PageValue(input, key);
  return value == nullptr || value->empty() ? 0 : ToInt16(Value(*value), key);
}

std::string ViewAfterChange(std::string_view path, const RequestInput& input) {
  std::string view(path);
  const std::string* page = PageValue(input, "page");
  if (path == "/admin" && page != nullptr && !page->empty()) {
    view += "?page=" + std::to_string(PageNumber(input, "page"));
  }
  return view;
}

std::string_view OutcomeName(const std::optional<ActionEnd>& end) {
  if (!end) return {};
  return *end == ActionEnd::kDone ? "done" : "refused";
}

std::optional<DeleteAsk> DeleteQuestionOf(std::string_view path, std::string_view method,
                                          const RequestInput& input, int64_t user_id) {
  const std::string* act = PageValue(input, "act");
  if (method == "POST" || act == nullptr || *act != "del") return std::nullopt;
  const int16_t id = PageNumber(input, "id");
  if (path == "/class") return DeleteAsk{DeleteTarget::kCategory, id, 0};
  if (path != "/admin" || id == user_id) return std::nullopt;
  return DeleteAsk{DeleteTarget::kAccount, id, PageNumber(input, "page")};
}

QuestionPage CategoryQuestionPage(int16_t id, const std::optional<CategoryDeletion>& deletion,
                                  bool history_link) {
  if (deletion) return {200, RenderCategoryDeleteQuestion(*deletion, history_link)};
  return {404, RenderNothingToDelete("栏目", id, "/class",
                                     history_link ? history::kCategory : std::string_view())};
}

QuestionPage AccountQuestionPage(const DeleteAsk& ask, const std::optional<std::string>& name) {
  if (name) return {200, RenderAccountDeleteQuestion(ask.id, *name, ask.page)};
  return {404, RenderNothingToDelete("管理员", ask.id, "/admin", history::kAccount)};
}

std::optional<AccountChange> AccountChangeOf(std::string_view path, const RequestInput& input,
                                             int64_t user_id) {
  const std::string* act = PageValue(input, "act");
  if (act == nullptr) return std::nullopt;
  if (path == "/profile" && *act == "save") return AccountChange{user_id};
  if (path != "/admin") return std::nullopt;
  if (*act == "save") return AccountChange{PageNumber(input, "id")};
  if (*act == "savenew" || *act == "del") return AccountChange{};
  return std::nullopt;
}

}  // namespace quillmark::web
