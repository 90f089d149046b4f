#include "host/page_layout.h"

#include <array>
#include <cstdint>

#include "markup/markup.h"

namespace quillmark::host {

namespace {

constexpr std::string_view kStylesheet = R"css(:root {
  --ink: #1f2933; --muted: #616e7c; --line: #d9dee3; --accent: #0b5cab;
  --bar: #123456; --bg: #f5f7f9;
}
* { box-sizing: border-box; }
html { font-size: 15px; }
body {
  margin: 0; color: var(--ink); background: var(--bg); line-height: 1.6;
  font-family: "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans CJK SC",
    "Source Han Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", system-ui, sans-serif;
}
a { color: var(--accent); }
.topbar {
  display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1.5rem;
  padding: .6rem 1.5rem; background: var(--bar); color: #fff;
}
.topbar .site { font-weight: 600; font-size: 1.1rem; letter-spacing: .05em; }
.topbar nav { display: flex; gap: .25rem; flex: 1; }
.topbar nav a { color: #dce6f0; text-decoration: none; padding: .3rem .8rem; border-radius: 4px; }
.topbar nav a:hover { background: rgba(255,255,255,.12); color: #fff; }
.topbar nav a[aria-current="page"] { background: rgba(255,255,255,.2); color: #fff; }
.topbar .who { color: #dce6f0; }
.topbar form { margin: 0; }
.topbar button {
  font: inherit; color: #fff; background: transparent; border: 1px solid rgba(255,255,255,.5);
  border-radius: 4px; padding: .2rem .8rem; cursor: pointer;
}
main { max-width: 1100px; margin: 1.5rem auto; padding: 0 1rem; }
main table { background: #fff; border-color: var(--line); margin-bottom: 1.2rem; }
main td, main th { padding: .35rem .5rem; border-color: var(--line); }
input[type="text"], input[type="password"], select, textarea {
  font: inherit; padding: .25rem .4rem; border: 1px solid #b8c2cc; border-radius: 3px;
  max-width: 100%;
}
input[type="submit"], button.primary {
  font: inherit; padding: .3rem 1.4rem; border: 0; border-radius: 4px;
  background: var(--accent); color: #fff; cursor: pointer;
}
.card {
  max-width: 380px; margin: 10vh auto; background: #fff; padding: 2rem 2.2rem;
  border: 1px solid var(--line); border-radius: 8px;
}
.card h1 { font-size: 1.3rem; margin: 0 0 1.2rem; }
.card label { display: block; margin: .8rem 0 .2rem; color: var(--muted); }
.card input[type="text"], .card input[type="password"] { width: 100%; }
.card .actions { margin-top: 1.4rem; }
.message { color: #b42318; background: #fef3f2; border: 1px solid #fecdca;
  padding: .5rem .8rem; border-radius: 4px; }
.notices { margin: 0 0 1rem; padding: .4rem .9rem; color: #05603a; background: #ecfdf3;
  border: 1px solid #abefc6; border-radius: 4px; }
.notices p { margin: .2rem 0; }
.question { max-width: 640px; background: #fff; padding: 1rem 1.4rem;
  border: 1px solid var(--line); border-radius: 6px; }
.question h2, .unattached h2 { font-size: 1.15rem; margin: 0 0 .6rem; }
.question form { display: flex; align-items: center; gap: 1.5rem; margin-top: 1rem; }
button.danger {
  font: inherit; padding: .3rem 1.4rem; border: 0; border-radius: 4px;
  background: #b42318; color: #fff; cursor: pointer;
}
.unattached { margin-top: 1.5rem; }
.unattached > p { color: var(--muted); }
)css";

// FNV-1a, 64 bits: the stylesheet's version needs to change with its bytes,
// not to withstand anyone, and so is known when the program is built.
constexpr uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

constexpr std::array<char, 16> Hex16(uint64_t value) {
  std::array<char, 16> hex{};
  for (int i = 15; i >= 0; --i, value >>= 4) hex[i] = "0123456789abcdef"[value & 0xf];
  return hex;
}

constexpr std::array<char, 16> kStylesheetVersion = Hex16(Fnv1a64(kStylesheet));

std::string Head(std::string_view title, std::string_view org) {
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
  out += "\">\n</head>\n";
  return out;
}

// Returns HTML that is already escaped, so callers append it as it is; escaping it again would
// show "A&B" with a visible entity.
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
constexpr NavItem kNav[] = {
    {"/class", "栏目管理"}, {"/admin", "管理员管理"}, {"/profile", "个人资料"}};

}  // namespace

std::string_view Stylesheet() { return kStylesheet; }

std::string_view StylesheetVersion() {
  return {kStylesheetVersion.data(), kStylesheetVersion.size()};
}

std::string_view StylesheetTag() {
  // Weak: the plain and the gzip bytes are the same stylesheet.
  static const std::string tag = "W/\"" + std::string(StylesheetVersion()) + "\"";
  return tag;
}

bool NamesStylesheetTag(std::string_view if_none_match) {
  const std::string_view opaque = StylesheetTag().substr(2);  // a weak comparison
  std::string_view rest = if_none_match;
  for (;;) {
    const size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    rest = rest.substr(start);
    if (rest.starts_with('*')) return true;
    if (rest.starts_with("W/")) rest = rest.substr(2);
    if (!rest.starts_with('"')) return false;  // not a list of tags
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == opaque) return true;
    rest = rest.substr(close + 1);
  }
}

// Compares whole paths, so the query must be gone already: "/class" finds its label, "/class?id=3"
// gets the general title.
std::string_view PageTitle(std::string_view path) {
  for (const NavItem& item : kNav) {
    if (item.path == path) return item.label;
  }
  return "后台管理";
}

std::string RenderPage(const LayoutInfo& info, std::string_view content) {
  PageFrame frame = RenderPageFrame(info);
  // Makes room for all three parts at once, so the two appends below don't have to reallocate.
  frame.head.reserve(frame.head.size() + content.size() + frame.tail.size());
  frame.head += content;
  frame.head += frame.tail;
  // The move is needed: a member of a local variable is not moved by a plain return, so the whole
  // page would be copied.
  return std::move(frame.head);
}

PageFrame RenderPageFrame(const LayoutInfo& info) {
  std::string out = Head(PageTitle(info.current), info.org);
  out += "<body>\n<header class=\"topbar\">\n<span class=\"site\">" + SiteName(info.org) +
         "</span>\n<nav>";
  for (const NavItem& item : kNav) {
    if (item.path == "/admin" && !info.show_admin) continue;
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
      "</button></form>\n</header>\n<main>\n";
  return {std::move(out), "\n</main>\n</body>\n</html>\n"};
}

std::string RenderSigninPage(std::string_view org, std::string_view message,
                             std::string_view name) {
  std::string out = Head("登录", org);
  out += "<body>\n<main>\n<form class=\"card\" method=\"post\" action=\"/login\">\n<h1>" +
         SiteName(org) + "</h1>\n";
  if (!message.empty()) {
    out += "<p class=\"message\" role=\"alert\">";
    AppendHtmlEscaped(out, message);
    out += "</p>\n";
  }
  out +=
      "<label for=\"username\">用户名</label>\n"
      "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" "
      "required autofocus value=\"";
  AppendHtmlEscaped(out, name);
  out +=
      "\">\n<label for=\"password\">密码</label>\n"
      "<input type=\"password\" id=\"password\" name=\"password\" "
      "autocomplete=\"current-password\">\n"
      "<div class=\"actions\"><button type=\"submit\" class=\"primary\">登录</button></div>\n"
      "</form>\n</main>\n</body>\n</html>\n";
  return out;
}

namespace {

// The links are finished markup; ErrorPage writes them without escaping.
constexpr std::string_view kHomeLink = "<a href=\"/\">返回首页</a>";
// Back to the form, with what was typed still in it.
constexpr std::string_view kBackLink = "<a href=\"javascript:history.back()\">返回</a>";

// Head escapes the title, but the heading takes it as it is, and so do the text and the link their
// places. Callers must pass fixed strings or escape first, as RenderFieldErrorPage does.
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

// The heading shows the status as given, even when the words come from the default case: 500 and
// an unlisted 418 both read as a server error, each under its own number.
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
    // Kept apart from the 503 case because trying again doesn't help here: by its own text,
    // deleting a category gives no number back. 32767 is also the largest id that
    // CheckNumberFields lets through.
    case 507:
      title = "栏目编号已用完";
      text =
          "栏目编号 1 至 32767 都已用过（删除的栏目不会让出编号），不能再新建栏目。"
          "已有的栏目仍可修改和删除；请联系系统维护人员。";
      break;
    // Also sets both views, so neither is left empty for a status without a case.
    default: title = "服务器错误"; text = "服务器处理请求时出错，请稍后重试。"; break;
  }
  // clang-format on
  return ErrorPage(status, title, text, org);
}

std::string RenderFieldErrorPage(std::string_view org, std::string_view message) {
  std::string text;
  // ErrorPage writes its text raw, so the message is escaped here, once. The title is the one
  // RenderErrorPage gives a 400, but the link goes back to the form instead of the home page.
  AppendHtmlEscaped(text, message);
  return ErrorPage(400, "请求无效", text, org, kBackLink);
}

// The same status as the busy page, with words of its own that name the database as the cause.
std::string RenderDatabaseUnavailablePage(std::string_view org) {
  return ErrorPage(503, "数据库暂时不可用", "数据库暂时不可用，请稍后重试。", org);
}

}  // namespace quillmark::host
