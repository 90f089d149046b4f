#include "web/pages/component_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "accounts/account_names.h"
#include "quillmark/errors.h"
#include "web/app/account_names.h"
#include "web/app/checked_write.h"
#include "web/app/name_fields.h"
#include "web/app/number_fields.h"
#include "web/app/password_change.h"
#include "web/layout/page_layout.h"
#include "web/layout/page_sections.h"
#include "web/pages/component_flow.h"
#include "web/pages/component_page.h"
#include "web/pages/delete_question.h"

namespace quillmark::web {
namespace {

// The delete question a link leads to, instead of the page, with what the
// database holds now.
http::HttpResponse DeleteQuestion(std::string_view path, const DeleteAsk& ask, Visit& visit) {
  const accounts::SessionUser& user = *visit.session.user();
  data::Connection& conn = visit.session.conn();
  const QuestionPage question =
      ask.target == DeleteTarget::kCategory
          ? CategoryQuestionPage(ask.id, ReadCategoryDeletion(conn, ask.id), HasPower9(user))
          : AccountQuestionPage(ask, ReadAccountName(conn, ask.id));
  LayoutInfo layout = SignedInLayout(visit.config, path, user);
  layout.act = "del";  // a question has nothing to fill in, so no help
  return Html(question.status, RenderPage(layout, question.content));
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
  NormaliseNameList(path, input);
  CheckNumberFields(path, input);
  CheckNameFields(path, input);
  CheckAccountNames(visit.session.conn(), path, input, user.user_id);
  CheckPasswordChange(visit.session.conn(), path, input, user.user_id, visit.client, config.signin,
                      accounts::UnixNow());
  const bool password_change = ChangesPassword(path, input);
  const std::optional<AccountChange> account_change = AccountChangeOf(path, input, user.user_id);
  if (const std::optional<DeleteAsk> ask =
          DeleteQuestionOf(path, visit.request.method, input, user.user_id)) {
    return DeleteQuestion(path, *ask, visit);
  }
  const std::string* act = PageValue(input, "act");
  const std::string view = ViewAfterChange(path, input);
  const std::string act_shown = act != nullptr ? *act : std::string();
  // The page opens its connection on config.db_url, as the session's was
  // opened, so the request's scope gives both one driver and the page's
  // writes join the checked write.
  CheckedWrite write(visit.session.conn(), path, input);
  ComponentOutput output = RunComponentPage({method, config.db_url, config.org, visit.client},
                                            std::move(input.query), std::move(input.form), user);
  write.Commit();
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
