#include "web/layout/page_sections.h"

#include "history/history.h"
#include "web/pages/history_routes.h"
#include "markup/markup.h"

namespace quillmark::web {

void AppendUnattached(std::string& out, std::span<const UnattachedCategory> categories,
                      bool history_links) {
  if (categories.empty()) return;
  out +=
      "\n<section class=\"unattached\" aria-labelledby=\"unattached-title\">"
      "<h2 id=\"unattached-title\">未挂接的栏目</h2>"
      "<p>这些栏目的父栏目已不存在（或几个栏目互为父栏目），所以不在上面的栏目表里。"
      "修改栏目并选择一个父栏目，就能把它连同它的子栏目重新挂接。</p>"
      "<table><tr><th>编号</th><th>栏目名称</th><th>记录的父栏目</th><th>操作</th></tr>";
  for (const UnattachedCategory& category : categories) {
    const std::string id = std::to_string(category.id);
    out += "<tr><td>";
    out += id;
    out += "</td><td>";
    AppendHtmlEscaped(out, category.name);
    out += "</td><td>";
    if (category.parent.IsNull() || category.parent.IsEmpty()) {
      out += "（空）";
    } else {
      AppendHtmlEscaped(out, category.parent.ToText());
    }
    out += "</td><td><a href=\"/class?act=edit&amp;id=";
    out += id;
    out += "\">修改</a>";
    if (history_links) {
      out += " <a href=\"";
      AppendHtmlEscaped(out, ObjectHistoryLink(history::kCategory, category.id));
      out += "\">记录</a>";
    }
    out += "</td></tr>";
  }
  out += "</table></section>\n";
}

}  // namespace quillmark::web
