#include "web/layout/page_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmark::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PageLayoutTest, WrapsContentUnchangedInAChinesePage) {
  const std::string content =
      "\r\n<!-- Quillmark -->\r\n\r\n<script>alert('\\u0027保存完毕！');</script><a href='?act=edit&id=3'>x</a>";
  std::string page = RenderPage({"测试<单位>", "/class", "张三&李四", true}, content);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"zh-CN\">"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(page, HasSubstr("<link rel=\"stylesheet\" href=\"/static/site.css?v=" +
                              std::string(StylesheetVersion()) + "\">"));
  EXPECT_THAT(page, HasSubstr(content));
  EXPECT_THAT(page, HasSubstr("<title>栏目管理 - 测试&lt;单位&gt;</title>"));
  EXPECT_THAT(page, HasSubstr("张三&amp;李四"));
  EXPECT_THAT(page, Not(HasSubstr("测试<单位>")));
  EXPECT_THAT(page, HasSubstr("<a href=\"/class\" aria-current=\"page\">栏目管理</a>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"/admin\">管理员管理</a>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"/profile\">个人资料</a>"));
  EXPECT_THAT(page, HasSubstr("<form method=\"post\" action=\"/logout\">"));
}

// The script comes before any of the page's markup, since it replaces the
// alert the pages call; the messages of a done change are banners already.
TEST(PageLayoutTest, TheScriptLoadsFirstAndNoticesAreBannersAboveTheContent) {
  const std::vector<std::string> notices = {"这个用户名已经有人使用！", "<b>保存完毕！</b>"};
  LayoutInfo info{"单位", "/admin", "李四", true, "refused", notices};
  const std::string page = RenderPage(info, "<script>alert('x');</script>");
  const std::string script =
      "<script src=\"/static/site.js?v=" + std::string(ScriptAsset().version) + "\"></script>";
  ASSERT_THAT(page, HasSubstr(script));
  EXPECT_LT(page.find(script), page.find("</head>"));
  EXPECT_THAT(page, HasSubstr("<body data-outcome=\"refused\">"));
  EXPECT_THAT(page, HasSubstr("<a class=\"skip\" href=\"#content\">"));
  EXPECT_THAT(page,
              HasSubstr("<main id=\"content\">\n<div id=\"banners\"><div class=\"banner done "
                        "notices\" role=\"status\"><p>这个用户名已经有人使用！</p><p>&lt;b&gt;"
                        "保存完毕！&lt;/b&gt;</p></div></div>\n<script>alert('x');</script>"));
  EXPECT_THAT(RenderPage({"单位", "/class", "李四", true}, ""), HasSubstr("<body>\n"));
  // The sign-in page has no alerts to turn into banners.
  EXPECT_THAT(RenderSigninPage("单位", {}), Not(HasSubstr("site.js")));
}

// The help follows the content, the host's sections below the fragment
// included, and fits the form the action shows: the administrator page
// shows its list for every action but its two forms.
TEST(PageLayoutTest, HelpBesideTheFormFitsThePageAndItsAction) {
  struct Case {
    std::string_view path;
    std::string_view act;
    std::vector<std::string> shown;  // the first is the aside's opening
    std::vector<std::string> absent;
  };
  const std::string kHelp = "<aside class=\"help\" aria-label=\"填写说明\">\n<h2>填写说明</h2>";
  const std::string kPowers = "<aside class=\"help\" aria-label=\"权限说明\">";
  const std::string kPower7 = "<dt>普通管理员（权限 7）</dt>";
  const std::string kPower9 = "<dt>系统管理员（权限 9）</dt>";
  const std::string kNames = "或者用“|”隔开";
  const std::string kPassword = "不改密码就留空";
  const Case cases[] = {
      {"/class",
       "",
       {kHelp, "数字大的排在前面", "<dt>是否显示</dt>", "<dt>允许下级用户添加内容</dt>"},
       {kPower7}},
      {"/class", "edit", {kHelp, "<dt>父栏目</dt>"}, {}},
      {"/class", "save", {kHelp, "<dt>父栏目</dt>"}, {}},
      {"/admin", "", {kPowers, kPower7, kPower9, "数字大的排在前面"}, {kNames, kPassword}},
      {"/admin", "savenew", {kPowers}, {kNames}},
      {"/admin", "save", {kPowers}, {kPassword}},
      {"/admin",
       "addnew",
       {kHelp, kNames, "都用这个密码", "权限都一样", kPower7, kPower9},
       {kPassword}},
      {"/admin", "edit", {kHelp, kPassword, kPower9}, {kNames}},
      {"/profile", "", {kHelp, kPassword, "自己的权限不能自己修改", kPower9}, {kNames}},
      {"/profile", "save", {kHelp, kPassword}, {}},
      // An action the page doesn't know shows the page's usual form; what
      // it says never reaches the markup.
      {"/admin", "<b>x</b>", {kPowers}, {"<b>x</b>"}},
      // A delete has nothing to fill in: its question, or its refusal.
      {"/class", "del", {}, {"<aside"}},
      {"/admin", "del", {}, {"<aside"}},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.path) + "?act=" + std::string(c.act);
    LayoutInfo info{"单位", c.path, "李四", true};
    info.act = c.act;
    const PageFrame frame = RenderPageFrame(info);
    EXPECT_THAT(frame.head, Not(HasSubstr("<aside"))) << label;
    const std::string page = RenderPage(info, "<table id='fragment'></table>");
    for (const std::string& text : c.shown) EXPECT_THAT(page, HasSubstr(text)) << label;
    for (const std::string& text : c.absent) EXPECT_THAT(page, Not(HasSubstr(text))) << label;
    if (c.shown.empty()) continue;
    const size_t aside = page.find(c.shown.front());
    EXPECT_LT(page.find("<table id='fragment'>"), aside) << label;
    EXPECT_LT(aside, page.find("</main>")) << label;
  }
}

TEST(PageLayoutTest, OrdinaryAdministratorsAreNotOfferedTheAdministratorPage) {
  std::string page = RenderPage({"单位", "/profile", "李四", false}, "");
  EXPECT_THAT(page, Not(HasSubstr("href=\"/admin\"")));
  EXPECT_THAT(page, HasSubstr("<a href=\"/profile\" aria-current=\"page\">"));
}

TEST(PageLayoutTest, SigninPageEscapesWhatWasTyped) {
  std::string page = RenderSigninPage(
      "单位", {.message = "用户名或密码错误", .name = "\"><script>x</script>"});
  EXPECT_THAT(page, HasSubstr("<form class=\"card\" method=\"post\" action=\"/login\">"));
  EXPECT_THAT(page, HasSubstr("name=\"username\""));
  EXPECT_THAT(page, HasSubstr("type=\"password\" id=\"password\" name=\"password\""));
  EXPECT_THAT(page, HasSubstr("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""));
  EXPECT_THAT(page, HasSubstr("用户名或密码错误"));
  EXPECT_THAT(RenderSigninPage("单位", {}), Not(HasSubstr("class=\"message\"")));
}

TEST(PageLayoutTest, SigninPageSaysWhyAndKeepsWhereToReturn) {
  const std::vector<std::string> notices = {"登录已过期，请重新登录", "<lost>"};
  const std::string page =
      RenderSigninPage("单位", {.notices = notices, .next = "/admin?act=edit&id=3"});
  EXPECT_THAT(page, HasSubstr("action=\"/login?next=%2Fadmin%3Fact%3Dedit%26id%3D3\">"));
  EXPECT_THAT(page, HasSubstr("<p class=\"notice\" role=\"status\">登录已过期，请重新登录</p>\n"
                              "<p class=\"notice\" role=\"status\">&lt;lost&gt;</p>"));
}

TEST(PageLayoutTest, ErrorPagesSpeakChinese) {
  struct Case {
    int status;
    const char* title;
  };
  for (const Case& c : {Case{400, "请求无效"}, Case{403, "禁止访问"}, Case{404, "页面不存在"},
                        Case{408, "请求超时"}, Case{409, "数据已被修改"}, Case{413, "请求内容过大"},
                        Case{431, "请求头过大"}, Case{500, "服务器错误"}, Case{503, "服务繁忙"}}) {
    std::string page = RenderErrorPage(c.status, "单位");
    EXPECT_THAT(page, HasSubstr("lang=\"zh-CN\"")) << c.status;
    EXPECT_THAT(page, HasSubstr(std::to_string(c.status) + " " + c.title)) << c.status;
  }
}

TEST(PageLayoutTest, StylesheetCarriesACjkFontStack) {
  EXPECT_THAT(std::string(StylesheetAsset().bytes), HasSubstr("\"Noto Sans CJK SC\""));
  EXPECT_THAT(std::string(StylesheetAsset().bytes), HasSubstr("\"Microsoft YaHei\""));
}

}  // namespace
}  // namespace quillmark::web
