#include "web/pages/component_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "accounts/account_names.h"
#include "history/history.h"
#include "web/app/account_names.h"
#include "web/pages/component_page.h"
#include "web/pages/delete_question.h"
#include "web/app/number_fields.h"
#include "web/layout/page_layout.h"
#include "web/layout/page_sections.h"
#include "web/app/password_change.h"
#include "quillmark/errors.h"

namespace quillmark::web {
namespace {

// A number field as the page reads it, 0 when absent or empty; the number
// checks have made sure it converts.
int16_t PageNumber(const RequestInput& input, std::string_view key) {
  const std::string* value = PageValue(input, key);
  return value == nullptr || value->empty() ? 0 : ToInt16(Value(*value), key);
}

// The page a done change sends the browser back to: the route's own view
// (the administrator list at the page it was on).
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

// What a delete link leads to: the question, or nullopt for the page's own
// refusal (an administrator deleting their own account).
std::optional<http::HttpResponse> DeleteQuestion(std::string_view path, Visit& visit) {
  const int16_t id = PageNumber(visit.input, "id");
  const accounts::SessionUser& user = *visit.session.user();
  data::Connection& conn = visit.session.conn();
  std::string content;
  int status = 200;
  if (path == "/class") {
    std::optional<CategoryDeletion> deletion = ReadCategoryDeletion(conn, id);
    if (deletion) {
      content = RenderCategoryDeleteQuestion(*deletion, HasPower9(user));
    } else {
      status = 404;
      content = RenderNothingToDelete("栏目", id, "/class",
                                      HasPower9(user) ? history::kCategory : std::string_view());
    }
  } else if (path == "/admin") {
    if (id == user.user_id) return std::nullopt;
    std::optional<std::string> name = ReadAccountName(conn, id);
    if (name) {
      content = RenderAccountDeleteQuestion(id, *name, PageNumber(visit.input, "page"));
    } else {
      status = 404;
      content = RenderNothingToDelete("管理员", id, "/admin", history::kAccount);
    }
  } else {
    return std::nullopt;  // the profile page has no delete
  }
  LayoutInfo layout = SignedInLayout(visit.config, path, user);
  layout.act = "del";  // a question has nothing to fill in, so no help
  return Html(status, RenderPage(layout, content));
}

// A change of accounts the look-alike keys must follow, with the account a
// save may have renamed.
struct AccountChange {
  std::optional<int64_t> renamed;
};
std::optional<AccountChange> AccountChangeOf(std::string_view path, const RequestInput& input,
                                             const accounts::SessionUser& user) {
  const std::string* act = PageValue(input, "act");
  if (act == nullptr) return std::nullopt;
  if (path == "/profile" && *act == "save") return AccountChange{user.user_id};
  if (path != "/admin") return std::nullopt;
  if (*act == "save") return AccountChange{PageNumber(input, "id")};
  if (*act == "savenew" || *act == "del") return AccountChange{};
  return std::nullopt;
}

}  // namespace

// One of the component's pages, for the administrator the gate let in. A
// change the page reports done answers with a redirect to the page's view,
// its messages kept in the session for that view, so a reload never posts
// again; a refused one shows the page as it comes, its alert included.
http::HttpResponse ComponentPage(std::string_view path, std::string_view method, Visit& visit) {
  const HostConfig& config = visit.config;
  RequestInput& input = visit.input;
  const accounts::SessionUser& user = *visit.session.user();
  const bool changes = IsStateChanging(visit.request.method, input.query, input.form);
  if (changes) RequireSameOrigin(visit);
  CheckNumberFields(path, input);
  CheckAccountNames(visit.session.conn(), path, input, user.user_id);
  CheckPasswordChange(visit.session.conn(), path, input, user.user_id, visit.client, config.signin,
                      accounts::UnixNow());
  const bool password_change = ChangesPassword(path, input);
  const std::optional<AccountChange> account_change = AccountChangeOf(path, input, user);
  const bool is_post = visit.request.method == "POST";
  const std::string* act = PageValue(input, "act");
  if (!is_post && act != nullptr && *act == "del") {
    if (std::optional<http::HttpResponse> question = DeleteQuestion(path, visit)) return *question;
  }
  const std::string view = ViewAfterChange(path, input);
  const std::string act_shown = act != nullptr ? *act : std::string();
  ComponentOutput output = RunComponentPage({method, config.db_url, config.org, visit.client},
                                            std::move(input.query), std::move(input.form), user);
  const PageOutcome& outcome = output.outcome;
  if (changes && outcome.end == ActionEnd::kDone) {
    if (account_change) accounts::KeepAccountNames(visit.session.conn(), account_change->renamed);
    accounts::SessionStore sessions = visit.session.store();
    // Every other session of a changed password ends; this one goes on.
    if (password_change) sessions.KeepThroughPasswordChange(visit.session.id(), user.user_id);
    sessions.SetNotices(visit.session.id(), outcome.messages);
    return Redirect(303, view);
  }
  // The page may have renamed the signed-in account; the bar shows it now.
  accounts::SessionUser shown = user;
  if (changes) visit.session.store().Refresh(shown);
  const bool show_notices = visit.request.method == "GET" && !user.notices.empty();
  LayoutInfo layout = SignedInLayout(config, path, shown);
  layout.outcome = OutcomeName(outcome.end);
  layout.act = act_shown;
  if (show_notices) layout.notices = user.notices;
  PageFrame frame = RenderPageFrame(layout);
  // The host's section goes after the fragment, never into it.
  std::string tail;
  AppendUnattached(tail, outcome.unattached, HasPower9(user));
  tail += frame.tail;
  http::HttpResponse page = Html(200, std::move(frame.head));
  page.body += output.written;
  page.body_parts.push_back(std::move(output.fragment));
  page.body_parts.push_back(std::move(tail));
  if (show_notices) visit.session.store().ClearNotices(visit.session.id());
  return page;
}

}  // namespace quillmark::web
