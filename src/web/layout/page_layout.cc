#include "web/layout/page_layout.h"

#include <optional>

#include "accounts/password_rules.h"
#include "web/app/request_input.h"
#include "markup/markup.h"

namespace quillmark::web {

namespace {

// The layout's pages load its script in the head, before any of the page's
// markup, since it replaces the alert the pages' scripts call.
std::string Head(std::string_view title, std::string_view org, bool with_script = false) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  AppendHtmlEscaped(out, title);
  if (!org.empty()) {
    out += " - ";
    AppendHtmlEscaped(out, org);
  }
  out += "</title>\n<link rel=\"stylesheet\" href=\"";
  out += kStylesheetPath;
  out += "?v=";
  out += StylesheetVersion();
  out += "\">\n";
  if (with_script) {
    out += "<script src=\"";
    out += kScriptPath;
    out += "?v=";
    out += ScriptAsset().version;
    out += "\"></script>\n";
  }
  out += "</head>\n";
  return out;
}

std::string SiteName(std::string_view org) {
  std::string out;
  AppendHtmlEscaped(out, org);
  out += "后台管理";
  return out;
}

struct NavItem {
  std::string_view path;
  std::string_view label;
};
constexpr NavItem kNav[] = {{"/class", "栏目管理"},
                            {"/admin", "管理员管理"},
                            {"/branches", "部门管理"},
                            {"/history", "操作记录"},
                            {"/profile", "个人资料"}};

// The help beside a page's form: what the form's fields mean, in the site's
// own words, since the pages' forms carry labels only.
struct HelpItem {
  std::string_view term;
  std::string_view text;
};

constexpr HelpItem kPower7 = {"普通管理员（权限 7）", "可以管理栏目，修改自己的个人资料。"};
constexpr HelpItem kPower9 = {"系统管理员（权限 9）",
                              "除此之外，还可以新增、修改和删除管理员，设定他们的权限。"};
constexpr HelpItem kAccountOrder = {
    "排序", "填 -32768 到 32767 之间的整数。管理员列表按排序从大到小排列，数字大的排在前面。"};
constexpr HelpItem kPassword = {"密码", "不改密码就留空。新密码至少 8 个字符，空格也算在密码里。"};
static_assert(accounts::kMinPasswordLength == 8, "the password help names the shortest password");

constexpr HelpItem kCategoryHelp[] = {
    {"排序", "填 -32768 到 32767 之间的整数。同一级的栏目按排序从大到小排列，数字大的排在前面。"},
    {"父栏目", "选“全部”是一级栏目；选了哪个栏目，就成为它的下级栏目。"},
    {"是否显示", "勾选时栏目在网站上显示；不勾选就不显示，栏目和里面的文章都还在。"},
    {"允许下级用户添加内容", "勾选后，下级用户也能在这个栏目里添加文章；不勾选时他们不能添加。"},
};
constexpr HelpItem kAccountListHelp[] = {
    kPower7, kPower9, {"排序", "列表按排序从大到小排列，数字大的排在前面。"}};
constexpr HelpItem kBatchHelp[] = {
    {"姓名", "一行写一个用户名，或者用“|”隔开，一次就能新增多个管理员。"},
    {"密码", "这一批管理员都用这个密码，请他们登录后在“个人资料”里改掉。"},
    {"权限", "这一批管理员的权限都一样。"},
    kPower7,
    kPower9,
    {"排序", "新增的管理员还没有排序，第一次修改他们的资料时要填上。"},
};
constexpr HelpItem kAccountHelp[] = {
    kAccountOrder, kPassword, kPower7, kPower9, {"权限", "自己的权限不能自己修改。"}};
constexpr HelpItem kProfileHelp[] = {kPassword,
                                     {"当前密码", "改自己的密码时，要先填上现在的密码。"},
                                     kAccountOrder,
                                     {"权限", "自己的权限不能自己修改，需要时请找系统管理员。"},
                                     kPower7,
                                     kPower9};
constexpr HelpItem kBranchHelp[] = {
    {"部门名称", "前后的空格会去掉；不能为空，也不能含有换行、制表符等控制字符。"},
    {"排序", "填 -32768 到 32767 之间的整数。部门按排序从大到小排列，数字大的排在前面。"},
    {"删除", "还有栏目或管理员属于这个部门时不能删除，要先把它们改到别的部门。"},
    {"部门 0", "编号 0 是单位本身，不在这个表里，也不能删除。"},
};

constexpr HelpItem kHistoryHelp[] = {
    {"查找", "管理员填登录用的用户名；对象编号是栏目、管理员或部门的编号，和类别一起用最准确；"
             "日期按本站的时区计算，“到”的那一天也包括在内。"},
    {"字段", "点开“字段”可以看到改动之前和之后的内容，改过的字段有标记。密码从不记录。"},
    {"恢复", "被删除的栏目和管理员可以从删除记录恢复。编号或用户名已被占用时不能恢复；"
             "恢复的管理员没有密码，要重新设置后才能登录。"},
};

struct Help {
  std::string_view title;
  std::span<const HelpItem> items;
};

// Chosen by the form the page shows for its action: the administrator page
// shows its list for every action but the two forms. A delete (its question
// or its refusal) has nothing to fill in.
std::optional<Help> HelpFor(std::string_view current, std::string_view act) {
  if (act == "del") return std::nullopt;
  if (current == "/class") return Help{"填写说明", kCategoryHelp};
  if (current == "/profile") return Help{"填写说明", kProfileHelp};
  if (current == "/branches") return Help{"填写说明", kBranchHelp};
  if (current == "/history") {
    if (act == "restore") return std::nullopt;
    return Help{"使用说明", kHistoryHelp};
  }
  if (current != "/admin") return std::nullopt;
  if (act == "addnew") return Help{"填写说明", kBatchHelp};
  if (act == "edit") return Help{"填写说明", kAccountHelp};
  return Help{"权限说明", kAccountListHelp};
}

void AppendHelp(std::string& out, const Help& help) {
  out += "\n<aside class=\"help\" aria-label=\"";
  AppendHtmlEscaped(out, help.title);
  out += "\">\n<h2>";
  AppendHtmlEscaped(out, help.title);
  out += "</h2>\n<dl>";
  for (const HelpItem& item : help.items) {
    out += "<dt>";
    AppendHtmlEscaped(out, item.term);
    out += "</dt><dd>";
    AppendHtmlEscaped(out, item.text);
    out += "</dd>";
  }
  out += "</dl>\n</aside>";
}

}  // namespace

std::string_view PageTitle(std::string_view path) {
  for (const NavItem& item : kNav) {
    if (item.path == path) return item.label;
  }
  return "后台管理";
}

std::string RenderPage(const LayoutInfo& info, std::string_view content) {
  PageFrame frame = RenderPageFrame(info);
  frame.head.reserve(frame.head.size() + content.size() + frame.tail.size());
  frame.head += content;
  frame.head += frame.tail;
  return std::move(frame.head);
}

PageFrame RenderPageFrame(const LayoutInfo& info) {
  std::string out = Head(PageTitle(info.current), info.org, true);
  out += "<body";
  if (!info.outcome.empty()) {
    out += " data-outcome=\"";
    out += info.outcome;
    out += "\"";
  }
  out +=
      ">\n<a class=\"skip\" href=\"#content\">跳到表单</a>\n<header class=\"topbar\">\n"
      "<span class=\"site\">" +
      SiteName(info.org) +
      "</span>\n<button type=\"button\" class=\"menu\" aria-expanded=\"false\" "
      "aria-controls=\"site-nav\">菜单</button>\n<nav id=\"site-nav\">";
  for (const NavItem& item : kNav) {
    if ((item.path == "/admin" || item.path == "/branches" || item.path == "/history") &&
        !info.show_admin) {
      continue;
    }
    out += "<a href=\"";
    out += item.path;
    out += "\"";
    if (item.path == info.current) out += " aria-current=\"page\"";
    out += ">";
    out += item.label;
    out += "</a>";
  }
  out += "</nav>\n<span class=\"who\">";
  AppendHtmlEscaped(out, info.user_label);
  out +=
      "</span>\n<form method=\"post\" action=\"/logout\"><button type=\"submit\">退出登录"
      "</button></form>\n</header>\n<main id=\"content\">\n<div id=\"banners\">";
  // The messages of the change that led here; the pages' own alerts join
  // them as the script turns each into a banner.
  if (!info.notices.empty()) {
    out += "<div class=\"banner done notices\" role=\"status\">";
    for (const std::string& notice : info.notices) {
      out += "<p>";
      AppendHtmlEscaped(out, notice);
      out += "</p>";
    }
    out += "</div>";
  }
  if (!info.refusal.empty()) {
    out += "<div class=\"banner refused\" role=\"alert\"><p>";
    AppendHtmlEscaped(out, info.refusal);
    out += "</p></div>";
  }
  out += "</div>\n";
  // The help follows the content (and whatever the host adds below the
  // fragment), so it is read after the form; the stylesheet sets it beside
  // the form on a wide screen.
  std::string tail;
  if (const std::optional<Help> help = HelpFor(info.current, info.act)) AppendHelp(tail, *help);
  tail += "\n</main>\n</body>\n</html>\n";
  return {std::move(out), std::move(tail)};
}

std::string RenderSigninPage(std::string_view org, const SigninView& view) {
  std::string out = Head("登录", org);
  out += "<body>\n<main>\n<form class=\"card\" method=\"post\" action=\"/login";
  if (!view.next.empty()) {
    out += "?next=";
    AppendHtmlEscaped(out, EncodeQueryValue(view.next));
  }
  out += "\">\n<h1>" + SiteName(org) + "</h1>\n";
  for (const std::string& notice : view.notices) {
    out += "<p class=\"notice\" role=\"status\">";
    AppendHtmlEscaped(out, notice);
    out += "</p>\n";
  }
  if (!view.message.empty()) {
    out += "<p class=\"message\" role=\"alert\">";
    AppendHtmlEscaped(out, view.message);
    out += "</p>\n";
  }
  out +=
      "<label for=\"username\">用户名</label>\n"
      "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" "
      "required autofocus value=\"";
  AppendHtmlEscaped(out, view.name);
  out +=
      "\">\n<label for=\"password\">密码</label>\n"
      "<input type=\"password\" id=\"password\" name=\"password\" "
      "autocomplete=\"current-password\">\n"
      "<div class=\"actions\"><button type=\"submit\" class=\"primary\">登录</button></div>\n"
      "</form>\n</main>\n</body>\n</html>\n";
  return out;
}

namespace {

constexpr std::string_view kHomeLink = "<a href=\"/\">返回首页</a>";
// Back to the form, with what was typed still in it.
constexpr std::string_view kBackLink = "<a href=\"javascript:history.back()\">返回</a>";

std::string ErrorPage(int status, std::string_view title, std::string_view text,
                      std::string_view org, std::string_view link = kHomeLink) {
  std::string out = Head(title, org);
  out += "<body>\n<main>\n<div class=\"card\">\n<h1>";
  out += std::to_string(status) + " " + std::string(title);
  out += "</h1>\n<p>";
  out += text;
  out += "</p>\n<p>";
  out += link;
  out += "</p>\n</div>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace

std::string RenderErrorPage(int status, std::string_view org) {
  std::string_view title;
  std::string_view text;
  // clang-format off
  switch (status) {
    case 400: title = "请求无效"; text = "请求中的数据无法识别，请检查输入后重试。"; break;
    case 403: title = "禁止访问"; text = "您没有权限执行这个操作，或者请求不是从本站页面发出的。"; break;
    case 404: title = "页面不存在"; text = "您访问的页面不存在。"; break;
    case 405: title = "不支持的请求"; text = "这个页面不接受这种请求方式。"; break;
    case 408: title = "请求超时"; text = "请求没有及时送达，请重试。"; break;
    case 409: title = "数据已被修改"; text = "这条记录已被其他人修改或删除，请返回刷新后重试。"; break;
    case 413: title = "请求内容过大"; text = "提交的内容超过了允许的大小。"; break;
    case 415: title = "不支持的数据格式"; text = "请通过本站的表单提交数据。"; break;
    case 421: title = "请求的站点不符"; text = "这个地址不属于本站，请使用本站的网址访问。"; break;
    case 431: title = "请求头过大"; text = "请求头超过了允许的大小，请清除本站的 Cookie 后重试。"; break;
    case 501: title = "不支持的请求"; text = "这个请求使用了本站不支持的传输方式。"; break;
    case 503: title = "服务繁忙"; text = "服务器正忙，请稍后重试。"; break;
    case 505: title = "不支持的协议版本"; text = "请使用 HTTP/1.1 访问本站。"; break;
    case 507:
      title = "栏目编号已用完";
      text =
          "栏目编号 1 至 32767 都已用过（删除的栏目不会让出编号），不能再新建栏目。"
          "已有的栏目仍可修改和删除；请联系系统维护人员。";
      break;
    default: title = "服务器错误"; text = "服务器处理请求时出错，请稍后重试。"; break;
  }
  // clang-format on
  return ErrorPage(status, title, text, org);
}

std::string RenderFieldErrorPage(std::string_view org, std::string_view message) {
  std::string text;
  AppendHtmlEscaped(text, message);
  return ErrorPage(400, "请求无效", text, org, kBackLink);
}

std::string RenderDatabaseUnavailablePage(std::string_view org) {
  return ErrorPage(503, "数据库暂时不可用", "数据库暂时不可用，请稍后重试。", org);
}

}  // namespace quillmark::web
