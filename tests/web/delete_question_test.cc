// What the delete questions say: the counts of what the delete does, the
// way to the object's history, the name as text whatever it holds, and
// answers that lead back to the list page the link came from.
#include "web/pages/delete_question.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillmark::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DeleteQuestionTest, TheCategoryQuestionCountsWhatTheDeleteDoes) {
  EXPECT_EQ(RenderCategoryDeleteQuestion({5, "新闻中心", 2, 3}, true),
            "<section class=\"question\" aria-labelledby=\"question-title\">"
            "<h2 id=\"question-title\">删除栏目</h2><p>确定要删除栏目「新闻中心」（编号 5）吗？</p>"
            "<ul><li>它下面的 2 个子栏目不会删除，但将不再显示在栏目表里；它们会列在“未挂接的栏目”"
            "中，可以重新挂接到别的栏目下。</li><li>它的 3 篇文章将移到栏目 0。</li></ul>"
            "<p class=\"object-history\"><a href=\"/history?object=5&amp;kind=category\">"
            "它的操作记录</a></p><form method=\"post\" action=\"/class?act=del&amp;id=5\">"
            "<button type=\"submit\" class=\"danger\">确认删除</button> "
            "<a href=\"/class\" class=\"cancel\">取消</a></form></section>\n");

  const struct {
    int64_t subcategories;
    int64_t articles;
    bool history_link;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {0,
       0,
       false,
       {"<li>它没有子栏目。</li>", "<li>它没有文章。</li>"},
       {"object-history", "子栏目不会删除", "将移到栏目 0"}},
      {1,
       0,
       true,
       {"<li>它下面的 1 个子栏目不会删除", "<li>它没有文章。</li>", "object-history"},
       {"它没有子栏目"}},
      {0,
       1,
       false,
       {"<li>它没有子栏目。</li>", "<li>它的 1 篇文章将移到栏目 0。</li>"},
       {"它没有文章", "object-history"}},
      {32766, 100000, true, {"它下面的 32766 个子栏目", "它的 100000 篇文章"}, {}},
  };
  for (const auto& c : cases) {
    const std::string question =
        RenderCategoryDeleteQuestion({7, "规章制度", c.subcategories, c.articles}, c.history_link);
    SCOPED_TRACE(question);
    for (const std::string& text : c.shown) EXPECT_THAT(question, HasSubstr(text));
    for (const std::string& text : c.absent) EXPECT_THAT(question, Not(HasSubstr(text)));
    EXPECT_THAT(question, HasSubstr("action=\"/class?act=del&amp;id=7\""));
  }
}

// Both answers lead back to the administrator list's page the link was on.
TEST(DeleteQuestionTest, TheAccountQuestionsAnswersKeepTheListPage) {
  EXPECT_EQ(
      RenderAccountDeleteQuestion(3, "victim", 2),
      "<section class=\"question\" aria-labelledby=\"question-title\">"
      "<h2 id=\"question-title\">删除管理员</h2><p>确定要删除管理员「victim」（编号 3）吗？</p>"
      "<p>删除后这个账号不能再登录，它已登录的会话也随之结束。</p>"
      "<p class=\"object-history\"><a href=\"/history?object=3&amp;kind=account\">"
      "它的操作记录</a></p><form method=\"post\" action=\"/admin?act=del&amp;id=3&amp;page=2\">"
      "<button type=\"submit\" class=\"danger\">确认删除</button> "
      "<a href=\"/admin?page=2\" class=\"cancel\">取消</a></form></section>\n");

  const struct {
    int page;
    std::string action;
    std::string cancel;
  } cases[] = {
      {0, "/admin?act=del&amp;id=3", "/admin"},
      {1, "/admin?act=del&amp;id=3&amp;page=1", "/admin?page=1"},
      {-1, "/admin?act=del&amp;id=3&amp;page=-1", "/admin?page=-1"},
      {32767, "/admin?act=del&amp;id=3&amp;page=32767", "/admin?page=32767"},
  };
  for (const auto& c : cases) {
    const std::string question = RenderAccountDeleteQuestion(3, "victim", c.page);
    EXPECT_THAT(question, HasSubstr("<form method=\"post\" action=\"" + c.action + "\">"))
        << c.page;
    EXPECT_THAT(question, HasSubstr("<a href=\"" + c.cancel + "\" class=\"cancel\">")) << c.page;
  }
}

TEST(DeleteQuestionTest, AnotherListsQuestionCarriesItsDetailsAsMarkup) {
  EXPECT_EQ(RenderDeleteQuestion("删除部门", "部门", 3, "技术部",
                                 "<p>没有栏目和管理员属于这个部门。</p>", "/branches"),
            "<section class=\"question\" aria-labelledby=\"question-title\">"
            "<h2 id=\"question-title\">删除部门</h2><p>确定要删除部门「技术部」（编号 3）吗？</p>"
            "<p>没有栏目和管理员属于这个部门。</p>"
            "<form method=\"post\" action=\"/branches?act=del&amp;id=3\">"
            "<button type=\"submit\" class=\"danger\">确认删除</button> "
            "<a href=\"/branches\" class=\"cancel\">取消</a></form></section>\n");
}

// A name is whatever an administrator typed: in every question it is text.
TEST(DeleteQuestionTest, ANameWithMarkupIsEscapedInEveryQuestion) {
  const std::string name = "<b onclick=\"x()\">A&B's</b>";
  const std::string escaped = "「&lt;b onclick=&quot;x()&quot;&gt;A&amp;B&#39;s&lt;/b&gt;」";
  const std::function<std::string()> questions[] = {
      [&] {
        return RenderCategoryDeleteQuestion({5, name, 1, 1}, true);
      },
      [&] { return RenderAccountDeleteQuestion(3, name, 2); },
      [&] { return RenderDeleteQuestion("删除部门", "部门", 3, name, "", "/branches"); },
  };
  for (const auto& render : questions) {
    const std::string question = render();
    EXPECT_THAT(question, HasSubstr(escaped));
    EXPECT_THAT(question, Not(HasSubstr("<b ")));
    EXPECT_THAT(question, Not(HasSubstr("A&B")));
  }
}

TEST(DeleteQuestionTest, NothingToDeleteLeadsBackAndToTheHistoryWhenAsked) {
  const struct {
    std::string_view what;
    int64_t id;
    std::string_view back;
    std::string_view history_kind;
    std::string page;
  } cases[] = {
      {"栏目", 5, "/class", "category",
       "<section class=\"question\"><p>没有找到编号为 5 的栏目，它可能已被删除。</p>"
       "<p class=\"object-history\"><a href=\"/history?object=5&amp;kind=category\">"
       "它的操作记录</a></p><p><a href=\"/class\">返回</a></p></section>\n"},
      {"栏目", 0, "/class", "",
       "<section class=\"question\"><p>没有找到编号为 0 的栏目，它可能已被删除。</p>"
       "<p><a href=\"/class\">返回</a></p></section>\n"},
      {"管理员", -3, "/admin", "account",
       "<section class=\"question\"><p>没有找到编号为 -3 的管理员，它可能已被删除。</p>"
       "<p class=\"object-history\"><a href=\"/history?object=-3&amp;kind=account\">"
       "它的操作记录</a></p><p><a href=\"/admin\">返回</a></p></section>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderNothingToDelete(c.what, c.id, c.back, c.history_kind), c.page) << c.id;
  }
}

}  // namespace
}  // namespace quillmark::web
