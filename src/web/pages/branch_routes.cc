#include "web/pages/branch_routes.h"

#include <optional>
#include <string>
#include <vector>

#include "branch/branch_store.h"
#include "web/pages/delete_question.h"
#include "web/app/host_error.h"
#include "web/app/number_fields.h"
#include "web/layout/page_layout.h"
#include "markup/markup.h"

namespace quillmark::web {
namespace {

constexpr std::string_view kPath = "/branches";

// A number field of the page, 0 when absent; the number checks have made
// sure it converts.
int16_t Number(const RequestInput& input, std::string_view key) {
  const std::string* value = PageValue(input, key);
  return value == nullptr ? 0 : ToInt16(Value(*value), key);
}

// What the page shows besides the list.
struct ListView {
  int status = 200;
  std::string_view refusal = {};
  // The add form as it was sent, when its add was refused.
  std::string name = {};
  std::string order = "0";
};

void AppendRow(std::string& out, const branch::Department& department) {
  const std::string id = std::to_string(department.id);
  const std::string order = department.order ? std::to_string(*department.order) : "";
  out += "<tr><td>" + id + "</td><td>";
  AppendHtmlEscaped(out, department.name);
  out += "</td><td>" + order + "</td><td>" + std::to_string(department.categories) + "</td><td>" +
         std::to_string(department.accounts) + "</td>";
  out +=
      "<td><form method=\"post\" action=\"/branches?act=rename&amp;id=" + id +
      "\"><input type=\"text\" name=\"name\" size=\"16\" required aria-label=\"新名称\" value=\"";
  AppendHtmlEscaped(out, department.name);
  out += "\"> <input type=\"submit\" value=\"改名\"></form></td>";
  out += "<td><form method=\"post\" action=\"/branches?act=order&amp;id=" + id +
         "\"><input type=\"text\" name=\"order\" size=\"6\" inputmode=\"numeric\" "
         "aria-label=\"排序\" value=\"" +
         order + "\"> <input type=\"submit\" value=\"保存\"></form></td>";
  out += "<td><a href=\"/branches?act=del&amp;id=" + id + "\">删除</a></td></tr>";
}

std::string RenderList(data::Connection& conn, const ListView& view) {
  const std::vector<branch::Department> departments = branch::List(conn);
  std::string out =
      "<section class=\"branches\" aria-labelledby=\"branches-title\">"
      "<h2 id=\"branches-title\">部门</h2>";
  if (departments.empty()) {
    out += "<p>还没有部门。</p>";
  } else {
    out +=
        "<table id=\"branch-list\"><tr><th>编号</th><th>部门名称</th><th>排序</th>"
        "<th>栏目数</th><th>管理员数</th><th>改名</th><th>排序</th><th>操作</th></tr>";
    for (const branch::Department& department : departments) AppendRow(out, department);
    out += "</table>";
  }
  out +=
      "</section>\n<section class=\"add-branch\" aria-labelledby=\"add-branch-title\">"
      "<h2 id=\"add-branch-title\">添加部门</h2>"
      "<form method=\"post\" action=\"/branches?act=add\"><table>"
      "<tr><td><label for=\"branch-name\">部门名称</label></td><td><input type=\"text\" "
      "id=\"branch-name\" name=\"name\" size=\"30\" required value=\"";
  AppendHtmlEscaped(out, view.name);
  out +=
      "\"></td></tr><tr><td><label for=\"branch-order\">排序</label></td><td><input "
      "type=\"text\" id=\"branch-order\" name=\"order\" size=\"6\" inputmode=\"numeric\" "
      "value=\"";
  AppendHtmlEscaped(out, view.order);
  out +=
      "\"></td></tr><tr><td colspan=\"2\"><input type=\"submit\" value=\"添加\"></td></tr>"
      "</table></form></section>\n";
  return out;
}

// The list, with the messages of the change that led here shown once (on
// a GET) or the refusal of this request's change.
http::HttpResponse ListPage(Visit& visit, const ListView& view) {
  LayoutInfo layout = SignedInLayout(visit.config, kPath, *visit.session.user());
  if (!view.refusal.empty()) {
    layout.outcome = "refused";
    layout.refusal = view.refusal;
  }
  return PageWithNotices(visit, layout, view.status, RenderList(visit.session.conn(), view));
}

// What a delete link leads to: the question, or the list saying why the
// department can't go (it is gone, or still in use).
http::HttpResponse DeleteQuestion(Visit& visit) {
  const int16_t id = Number(visit.input, "id");
  const std::optional<branch::Department> department = branch::Find(visit.session.conn(), id);
  if (!department) return ListPage(visit, {.status = 404, .refusal = branch::kNotFound});
  if (const std::optional<std::string> refusal = branch::RemovalRefusal(*department)) {
    return ListPage(visit, {.refusal = *refusal});
  }
  LayoutInfo layout = SignedInLayout(visit.config, kPath, *visit.session.user());
  layout.act = "del";  // a question has nothing to fill in, so no help
  return Html(200, RenderPage(layout, RenderDeleteQuestion("删除部门", "部门", id, department->name,
                                                           "<p>没有栏目和管理员属于这个部门。</p>",
                                                           kPath)));
}

// Runs the posted change; its message for the next page.
std::string Change(Visit& visit, std::string_view act) {
  const accounts::SessionUser& user = *visit.session.user();
  const history::Actor actor{user.user_id, user.user_name, std::string(visit.client)};
  data::Connection& conn = visit.session.conn();
  const RequestInput& input = visit.input;
  const int16_t id = Number(input, "id");
  if (act == "add") {
    const std::string name = PageText(input, "name");
    branch::Add(conn, actor, name, Number(input, "order"));
    return "部门「" + branch::CheckedName(name) + "」已添加。";
  }
  if (act == "rename") {
    const std::string name = PageText(input, "name");
    branch::Rename(conn, actor, id, name);
    return "部门已改名为「" + branch::CheckedName(name) + "」。";
  }
  if (act == "order") {
    branch::Reorder(conn, actor, id, Number(input, "order"));
    return "排序已保存。";
  }
  if (act == "del") {
    return "部门「" + branch::Remove(conn, actor, id) + "」已删除。";
  }
  throw HttpError(400, "the departments page has no such action");
}

}  // namespace

http::HttpResponse BranchPage(Visit& visit) {
  const bool is_post = visit.request.method == "POST";
  if (is_post) RequireSameOrigin(visit);
  CheckNumberFields(kPath, visit.input);
  const std::string act = PageText(visit.input, "act");
  if (!is_post) return act == "del" ? DeleteQuestion(visit) : ListPage(visit, {});
  try {
    const std::string message = Change(visit, act);
    visit.session.store().SetNotices(visit.session.id(), {&message, 1});
    return Redirect(303, std::string(kPath));
  } catch (const branch::Refusal& e) {
    ListView view{.refusal = e.what()};
    if (act == "add") {
      view.name = PageText(visit.input, "name");
      if (const std::string* order = PageValue(visit.input, "order")) view.order = *order;
    }
    return ListPage(visit, view);
  }
}

}  // namespace quillmark::web
