#include "web/pages/delete_question.h"

#include "data/recordset.h"
#include "data/sql_values.h"
#include "history/history.h"
#include "web/pages/history_routes.h"
#include "markup/markup.h"

namespace quillmark::web {
namespace {

void AppendQuestion(std::string& out, std::string_view title, std::string_view what, int64_t id,
                    std::string_view name) {
  out +=
      "<section class=\"question\" aria-labelledby=\"question-title\"><h2 id=\"question-title\">";
  out += title;
  out += "</h2><p>确定要删除";
  out += what;
  out += "「";
  AppendHtmlEscaped(out, name);
  out += "」（编号 ";
  out += std::to_string(id);
  out += "）吗？</p>";
}

// The delete goes to `page` and comes back to it with `query` (the list's
// page number, say), as does 取消.
void AppendAnswers(std::string& out, std::string_view page, int64_t id, std::string_view query) {
  out += "<form method=\"post\" action=\"";
  out += page;
  out += "?act=del&amp;id=";
  out += std::to_string(id);
  if (!query.empty()) {
    out += "&amp;";
    AppendHtmlEscaped(out, query);
  }
  out += "\"><button type=\"submit\" class=\"danger\">确认删除</button> <a href=\"";
  out += page;
  if (!query.empty()) {
    out += '?';
    AppendHtmlEscaped(out, query);
  }
  out += "\" class=\"cancel\">取消</a></form></section>\n";
}

// A link to the object's history, where a delete can be undone from.
void AppendHistoryLink(std::string& out, std::string_view kind, int64_t id) {
  out += "<p class=\"object-history\"><a href=\"";
  AppendHtmlEscaped(out, ObjectHistoryLink(kind, id));
  out += "\">它的操作记录</a></p>";
}

}  // namespace

std::optional<std::string> ReadAccountName(data::Connection& conn, int64_t id) {
  data::Recordset rs = conn.Query("select user_name from ywusers where user_id=?", {Value(id)});
  if (rs.Eof()) return std::nullopt;
  return rs.Field(0).ToText();
}

std::string RenderCategoryDeleteQuestion(const CategoryDeletion& deletion, bool history_link) {
  std::string out;
  AppendQuestion(out, "删除栏目", "栏目", deletion.id, deletion.name);
  out += "<ul>";
  if (deletion.subcategories > 0) {
    out += "<li>它下面的 ";
    out += std::to_string(deletion.subcategories);
    out +=
        " 个子栏目不会删除，但将不再显示在栏目表里；它们会列在“未挂接的栏目”中，"
        "可以重新挂接到别的栏目下。</li>";
  } else {
    out += "<li>它没有子栏目。</li>";
  }
  if (deletion.articles > 0) {
    out += "<li>它的 ";
    out += std::to_string(deletion.articles);
    out += " 篇文章将移到栏目 0。</li>";
  } else {
    out += "<li>它没有文章。</li>";
  }
  out += "</ul>";
  if (history_link) AppendHistoryLink(out, history::kCategory, deletion.id);
  AppendAnswers(out, "/class", deletion.id, {});
  return out;
}

std::string RenderAccountDeleteQuestion(int64_t id, std::string_view name, int page) {
  std::string out;
  AppendQuestion(out, "删除管理员", "管理员", id, name);
  out += "<p>删除后这个账号不能再登录，它已登录的会话也随之结束。</p>";
  AppendHistoryLink(out, history::kAccount, id);
  AppendAnswers(out, "/admin", id, page != 0 ? "page=" + std::to_string(page) : std::string());
  return out;
}

std::string RenderDeleteQuestion(std::string_view title, std::string_view what, int64_t id,
                                 std::string_view name, std::string_view details,
                                 std::string_view page) {
  std::string out;
  AppendQuestion(out, title, what, id, name);
  out += details;
  AppendAnswers(out, page, id, {});
  return out;
}

std::string RenderNothingToDelete(std::string_view what, int64_t id, std::string_view back,
                                  std::string_view history_kind) {
  std::string out = "<section class=\"question\"><p>没有找到编号为 ";
  out += std::to_string(id);
  out += " 的";
  out += what;
  out += "，它可能已被删除。</p>";
  if (!history_kind.empty()) AppendHistoryLink(out, history_kind, id);
  out += "<p><a href=\"";
  out += back;
  out += "\">返回</a></p></section>\n";
  return out;
}

}  // namespace quillmark::web
