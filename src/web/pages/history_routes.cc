#include "web/pages/history_routes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "history/history_query.h"
#include "history/history_text.h"
#include "web/pages/history_restore.h"
#include "web/app/host_error.h"
#include "web/app/number_fields.h"
#include "web/layout/page_layout.h"
#include "markup/markup.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "runtime/json_text.h"

namespace quillmark::web {
namespace {

constexpr std::string_view kPath = "/history";
constexpr size_t kPageSize = 50;

// The kinds a person filters by, with their names on the page.
constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
    {history::kCategory, "栏目"},
    {history::kAccount, "管理员"},
    {history::kDepartment, "部门"},
};

// A positive id; absent or empty gives nullopt, anything else but digits
// is the visitor's mistake. Entry ids outgrow the pages' 16-bit numbers.
std::optional<int64_t> Id(const RequestInput& input, std::string_view key,
                          std::string_view label) {
  const std::string text = PageText(input, key);
  if (text.empty()) return std::nullopt;
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) {
    throw FieldError(std::string(key), std::string(label) + "必须是正整数");
  }
  return id;
}

// The start of a typed date in stored time; with `next_day`, the start of
// the day after it, so a range "to" a date takes that whole day in.
std::optional<std::string> DateBound(const RequestInput& input, std::string_view key,
                                     std::string_view label, bool next_day) {
  std::string text = PageText(input, key);
  if (text.empty()) return std::nullopt;
  unsigned year = 0, month = 0, day = 0;
  char tail = 0;
  const auto refuse = [&]() -> FieldError {
    return FieldError(std::string(key), std::string(label) + "必须是 2026-12-21 这样的日期");
  };
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3) {
    throw refuse();
  }
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                   std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) throw refuse();
  if (next_day) date = std::chrono::sys_days(date) + std::chrono::days(1);
  char normal[16];
  std::snprintf(normal, sizeof normal, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  std::optional<std::string> stored = history::StoredTimeOfLocal(normal);
  if (!stored) throw refuse();
  return stored;
}

struct Query {
  history::Filter filter;
  std::optional<int64_t> after;
  // The filter as typed, for the form and the next page's link.
  std::string account, object, kind, from, to;
};

Query ReadQuery(const RequestInput& input) {
  Query q;
  q.account = PageText(input, "account");
  q.object = PageText(input, "object");
  q.kind = PageText(input, "kind");
  q.from = PageText(input, "from");
  q.to = PageText(input, "to");
  if (!q.account.empty()) q.filter.account = q.account;
  q.filter.object_id = Id(input, "object", "对象编号");
  if (!q.kind.empty()) {
    bool known = false;
    for (const auto& [kind, label] : kKinds) known = known || kind == q.kind;
    if (!known) throw FieldError("kind", "类别只能是栏目、管理员或部门");
    q.filter.object_kind = q.kind;
  }
  q.filter.since = DateBound(input, "from", "开始日期", false);
  q.filter.until = DateBound(input, "to", "结束日期", true);
  q.after = Id(input, "after", "页码");
  return q;
}

std::string FilterQuery(const Query& q) {
  std::string out;
  const std::pair<std::string_view, const std::string*> parts[] = {
      {"account", &q.account}, {"object", &q.object}, {"kind", &q.kind},
      {"from", &q.from},       {"to", &q.to}};
  for (const auto& [key, value] : parts) {
    if (value->empty()) continue;
    out += out.empty() ? "?" : "&";
    out += std::string(key) + "=" + EncodeQueryValue(*value);
  }
  return out;
}

void AppendInput(std::string& out, std::string_view id, std::string_view label,
                 std::string_view type, const std::string& value, std::string_view extra = {}) {
  out += "<label for=\"history-" + std::string(id) + "\">" + std::string(label) +
         "</label> <input type=\"" + std::string(type) + "\" id=\"history-" + std::string(id) +
         "\" name=\"" + std::string(id) + "\" value=\"";
  AppendHtmlEscaped(out, value);
  out += "\"" + std::string(extra) + "> ";
}

void AppendFilterForm(std::string& out, const Query& q) {
  out +=
      "<section class=\"history-filter\" aria-labelledby=\"history-filter-title\">"
      "<h2 id=\"history-filter-title\">查找记录</h2><form method=\"get\" action=\"/history\">";
  AppendInput(out, "account", "管理员", "text", q.account, " size=\"12\"");
  AppendInput(out, "object", "对象编号", "text", q.object, " size=\"6\" inputmode=\"numeric\"");
  out += "<label for=\"history-kind\">类别</label> <select id=\"history-kind\" name=\"kind\">"
         "<option value=\"\">全部</option>";
  for (const auto& [kind, label] : kKinds) {
    out += "<option value=\"" + std::string(kind) + "\"" + (q.kind == kind ? " selected" : "") +
           ">" + std::string(label) + "</option>";
  }
  out += "</select> ";
  AppendInput(out, "from", "从", "date", q.from);
  AppendInput(out, "to", "到", "date", q.to);
  out += "<input type=\"submit\" value=\"查找\"></form></section>\n";
}

std::string Shown(const Value& value) {
  if (value.IsNull() || value.IsEmpty()) return "（空）";
  if (value.kind() == Value::Kind::kBoolean) return value.boolean() ? "是" : "否";
  return value.ToText();
}


Fields ReadFields(const std::optional<std::string>& json) {
  if (!json) return {};
  try {
    return ParseFlatObject(*json);
  } catch (const Error&) {
    return {{"（无法读取）", Value(*json)}};
  }
}

// The fields before and after, the changed ones marked; shown on demand.
void AppendFields(std::string& out, const history::Entry& entry) {
  if (!entry.before && !entry.after) return;
  const Fields before = ReadFields(entry.before);
  const Fields after = ReadFields(entry.after);
  // Each field once, as FindField finds it: letter case aside.
  std::vector<std::string> names;
  for (const Fields* fields : {&before, &after}) {
    for (const auto& field : *fields) {
      const std::string& name = field.first;
      const auto same = [&](const std::string& known) { return EqualsIgnoreCase(known, name); };
      if (std::none_of(names.begin(), names.end(), same)) names.push_back(name);
    }
  }
  out += "<details><summary>字段</summary><table class=\"fields\"><tr><th>字段</th>";
  if (entry.before) out += "<th>之前</th>";
  if (entry.after) out += "<th>之后</th>";
  out += "</tr>";
  for (const std::string& name : names) {
    const Value* old_value = FindField(before, name);
    const Value* new_value = FindField(after, name);
    const bool changed = entry.before && entry.after &&
                         (old_value == nullptr || new_value == nullptr || !(*old_value == *new_value));
    out += changed ? "<tr class=\"changed\"><td>" : "<tr><td>";
    AppendHtmlEscaped(out, name);
    out += "</td>";
    for (const auto& [present, value] : {std::pair{entry.before.has_value(), old_value},
                                         std::pair{entry.after.has_value(), new_value}}) {
      if (!present) continue;
      out += "<td>";
      AppendHtmlEscaped(out, value == nullptr ? std::string("（无）") : Shown(*value));
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table></details>";
}

void AppendEntry(std::string& out, const history::Entry& entry) {
  out += "<li><p>";
  AppendHtmlEscaped(out, history::Sentence(entry));
  if (!entry.client.empty()) {
    out += " <span class=\"client\">（";
    AppendHtmlEscaped(out, entry.client == history::kCommandLine ? std::string("命令行")
                                                                 : "来自 " + entry.client);
    out += "）</span>";
  }
  out += "</p>";
  AppendFields(out, entry);
  std::string links;
  if (CanRestore(entry)) {
    links += "<a href=\"/history?act=restore&amp;id=" + std::to_string(entry.entry_id) +
             "\">恢复</a>";
  }
  if (entry.object_id > 0 && !entry.object_kind.empty()) {
    if (!links.empty()) links += " ";
    std::string href = ObjectHistoryLink(entry.object_kind, entry.object_id);
    std::string escaped;
    AppendHtmlEscaped(escaped, href);
    links += "<a href=\"" + escaped + "\">这个对象的全部记录</a>";
  }
  if (!links.empty()) out += "<p class=\"entry-links\">" + links + "</p>";
  out += "</li>";
}

std::string RenderList(data::Connection& conn, const Query& q) {
  std::string out;
  AppendFilterForm(out, q);
  const history::EntryPage page = history::ReadEntries(conn, q.filter, kPageSize, q.after);
  out += "<section class=\"history\" aria-labelledby=\"history-title\">"
         "<h2 id=\"history-title\">记录</h2>";
  if (page.entries.empty()) {
    out += q.after ? "<p>没有更早的记录了。</p>" : "<p>没有符合条件的记录。</p>";
  } else {
    out += "<ol class=\"history-entries\">";
    for (const history::Entry& entry : page.entries) AppendEntry(out, entry);
    out += "</ol>";
  }
  std::string nav;
  const std::string filter = FilterQuery(q);
  if (q.after) {
    std::string first = "/history" + filter;
    std::string escaped;
    AppendHtmlEscaped(escaped, first);
    nav += "<a href=\"" + escaped + "\">最新的记录</a>";
  }
  if (page.next) {
    std::string next =
        "/history" + filter + (filter.empty() ? "?" : "&") + "after=" + std::to_string(*page.next);
    std::string escaped;
    AppendHtmlEscaped(escaped, next);
    if (!nav.empty()) nav += " ";
    nav += "<a href=\"" + escaped + "\" rel=\"next\">更早的记录</a>";
  }
  if (!nav.empty()) out += "<p class=\"history-pages\">" + nav + "</p>";
  out += "</section>\n";
  return out;
}

http::HttpResponse ListPage(Visit& visit, int status, std::string_view refusal) {
  const Query q = ReadQuery(visit.input);
  LayoutInfo layout = SignedInLayout(visit.config, kPath, *visit.session.user());
  if (!refusal.empty()) {
    layout.outcome = "refused";
    layout.refusal = refusal;
  }
  return PageWithNotices(visit, layout, status, RenderList(visit.session.conn(), q));
}

// The question a 恢复 link leads to.
http::HttpResponse RestoreQuestion(Visit& visit, const history::Entry& entry) {
  if (!CanRestore(entry)) return ListPage(visit, 200, kNotRestorable);
  const int64_t entry_id = entry.entry_id;
  const bool category = entry.object_kind == history::kCategory;
  std::string out = "<section class=\"question\" aria-labelledby=\"question-title\">"
                    "<h2 id=\"question-title\">";
  out += category ? "恢复栏目" : "恢复管理员";
  out += "</h2><p>";
  AppendHtmlEscaped(out, history::Sentence(entry));
  out += "。</p><p>确定要恢复";
  out += category ? "栏目「" : "管理员「";
  AppendHtmlEscaped(out, entry.object_name);
  out += "」（编号 " + std::to_string(entry.object_id) + "）吗？</p>";
  out += category ? "<p>它会回到原来的上级栏目之下（上级已不存在时放在顶层），删除时移到栏目 0 "
                    "而现在仍在那里的文章会移回。</p>"
                  : "<p>它的资料会恢复，但没有密码：恢复后要为它设置新密码才能登录。</p>";
  out += "<form method=\"post\" action=\"/history?act=restore&amp;id=" +
         std::to_string(entry_id) + "\"><button type=\"submit\" class=\"primary\">确认恢复</button> ";
  std::string back;
  AppendHtmlEscaped(back, ObjectHistoryLink(entry.object_kind, entry.object_id));
  out += "<a href=\"" + back + "\" class=\"cancel\">取消</a></form></section>\n";
  LayoutInfo layout = SignedInLayout(visit.config, kPath, *visit.session.user());
  layout.act = "restore";
  return Html(200, RenderPage(layout, out));
}

}  // namespace

std::string ObjectHistoryLink(std::string_view kind, int64_t id) {
  return "/history?object=" + std::to_string(id) + "&kind=" + EncodeQueryValue(kind);
}

http::HttpResponse HistoryPage(Visit& visit) {
  const bool is_post = visit.request.method == "POST";
  if (is_post) RequireSameOrigin(visit);
  const std::string act = PageText(visit.input, "act");
  if (act.empty() && !is_post) return ListPage(visit, 200, {});
  if (act != "restore") throw HttpError(400, "the history page has no such action");
  const std::optional<int64_t> entry_id = Id(visit.input, "id", "记录编号");
  if (!entry_id) throw FieldError("id", "记录编号必须是正整数");
  const std::optional<history::Entry> entry =
      history::ReadEntry(visit.session.conn(), *entry_id);
  if (!entry) return ListPage(visit, 404, "没有找到这条记录！");
  if (!is_post) return RestoreQuestion(visit, *entry);

  const accounts::SessionUser& user = *visit.session.user();
  const history::Actor actor{user.user_id, user.user_name, std::string(visit.client)};
  const RestoreResult result = RestoreFromEntry(visit.session.conn(), *entry, actor);
  if (!result.done) return ListPage(visit, 200, result.messages[0]);
  visit.session.store().SetNotices(visit.session.id(), result.messages);
  return Redirect(303, ObjectHistoryLink(entry->object_kind, entry->object_id));
}

}  // namespace quillmark::web
