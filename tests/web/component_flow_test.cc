// The host's decisions around a component page, requests in and decisions
// out: where a done change goes back to, which request asks before a
// delete and what the question's page is, which request changes an
// account.
#include "web/pages/component_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quillmark/errors.h"
#include "web/layout/static_assets.h"

namespace quillmark::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

RequestInput Input(FormPairs query, FormPairs form = {}) {
  return {"", std::move(query), std::move(form)};
}

std::string Shown(const std::optional<DeleteAsk>& ask) {
  if (!ask) return "page";
  return (ask->target == DeleteTarget::kCategory ? "category " : "account ") +
         std::to_string(ask->id) + " page " + std::to_string(ask->page);
}

std::string Shown(const std::optional<AccountChange>& change) {
  if (!change) return "none";
  return change->renamed ? "renamed " + std::to_string(*change->renamed) : "no rename";
}

TEST(ComponentFlowTest, NumbersReadAsThePageReadsThem) {
  const struct {
    FormPairs query;
    FormPairs form;
    int16_t number;
  } cases[] = {
      {{}, {}, 0},
      {{{"page", ""}}, {}, 0},
      {{{"page", "7"}}, {}, 7},
      {{{"page", " 2.5 "}}, {}, 2},  // rounded half to even
      {{{"page", "-32768"}}, {}, -32768},
      {{{"page", "5"}, {"page", "6"}}, {}, 5},
      {{}, {{"page", "3"}}, 3},
      {{{"page", "4"}}, {{"page", "3"}}, 4},
      // An empty query value is the page's value still: the form's is not read.
      {{{"page", ""}}, {{"page", "3"}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageNumber(Input(c.query, c.form), "page"), c.number)
        << (c.query.empty() ? "" : c.query[0].second);
  }
  for (const char* bad : {"abc", "40000", "1e3"}) {
    EXPECT_THROW(PageNumber(Input({{"page", bad}}), "page"), ConversionError) << bad;
  }
}

TEST(ComponentFlowTest, ADoneChangeGoesBackToItsViewWithOnlyTheListPage) {
  const struct {
    std::string_view path;
    FormPairs query;
    FormPairs form;
    std::string view;
  } cases[] = {
      {"/class", {{"act", "save"}, {"id", "3"}}, {{"T1", "x"}}, "/class"},
      {"/class", {{"act", "del"}, {"id", "3"}, {"page", "2"}}, {}, "/class"},
      {"/profile", {{"act", "save"}, {"page", "2"}}, {}, "/profile"},
      {"/admin", {{"act", "savenew"}}, {}, "/admin"},
      {"/admin", {{"act", "del"}, {"id", "3"}, {"page", ""}}, {}, "/admin"},
      {"/admin", {{"act", "save"}, {"id", "3"}, {"page", "2"}}, {}, "/admin?page=2"},
      {"/admin", {{"act", "savenew"}}, {{"page", "3"}}, "/admin?page=3"},
      // Written as the number reads, whatever the request spelled.
      {"/admin", {{"page", "02"}}, {}, "/admin?page=2"},
      {"/admin", {{"page", " 2.5 "}}, {}, "/admin?page=2"},
      {"/admin", {{"page", "0"}}, {}, "/admin?page=0"},
      {"/admin", {{"page", "-1"}}, {}, "/admin?page=-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViewAfterChange(c.path, Input(c.query, c.form)), c.view) << c.path;
  }
}

// The layout writes the outcome into the page, where the script and the
// stylesheet pick the banner by it.
TEST(ComponentFlowTest, OutcomeNamesAreTheOnesTheScriptAndStylesheetKnow) {
  EXPECT_EQ(OutcomeName(std::nullopt), "");
  const std::string done(OutcomeName(ActionEnd::kDone));
  const std::string refused(OutcomeName(ActionEnd::kRefused));
  EXPECT_EQ(done, "done");
  EXPECT_EQ(refused, "refused");
  EXPECT_THAT(ScriptAsset().bytes, HasSubstr("getAttribute('data-outcome') === '" + done + "'"));
  for (const std::string& name : {done, refused}) {
    EXPECT_THAT(StylesheetAsset().bytes, HasSubstr(".banner." + name + " {")) << name;
  }
}

TEST(ComponentFlowTest, OnlyADeleteLinkAsksFirst) {
  const int64_t kSignedIn = 1;
  const struct {
    std::string_view path;
    std::string_view method;
    FormPairs query;
    FormPairs form;
    std::string asked;  // "page" when the page runs
  } cases[] = {
      {"/class", "GET", {{"act", "del"}, {"id", "5"}}, {}, "category 5 page 0"},
      {"/class", "HEAD", {{"act", "del"}, {"id", "5"}}, {}, "category 5 page 0"},
      {"/class", "PUT", {{"act", "del"}, {"id", "5"}}, {}, "category 5 page 0"},
      // The question's answer runs the page's own delete.
      {"/class", "POST", {{"act", "del"}, {"id", "5"}}, {}, "page"},
      {"/admin", "POST", {{"act", "del"}, {"id", "3"}}, {}, "page"},
      // A category's id is no account's.
      {"/class", "GET", {{"act", "del"}, {"id", "1"}}, {}, "category 1 page 0"},
      {"/class", "GET", {{"act", "del"}, {"id", "5"}, {"page", "2"}}, {}, "category 5 page 0"},
      {"/class", "GET", {{"act", "del"}}, {}, "category 0 page 0"},
      {"/class", "GET", {{"act", "Del"}, {"id", "5"}}, {}, "page"},
      {"/class", "GET", {{"act", "edit"}, {"id", "5"}}, {}, "page"},
      {"/class", "GET", {{"id", "5"}}, {}, "page"},
      {"/class", "GET", {{"act", "edit"}, {"act", "del"}, {"id", "5"}}, {}, "page"},
      {"/admin", "GET", {{"act", "del"}, {"id", "3"}}, {}, "account 3 page 0"},
      {"/admin", "GET", {{"act", "del"}, {"id", "3"}, {"page", "2"}}, {}, "account 3 page 2"},
      {"/admin", "GET", {{"act", "del"}, {"id", " 3.4 "}, {"page", "02"}}, {}, "account 3 page 2"},
      // One's own account gets the page's refusal, the id read as the page reads it.
      {"/admin", "GET", {{"act", "del"}, {"id", "1"}}, {}, "page"},
      {"/admin", "GET", {{"act", "del"}, {"id", "1.4"}}, {}, "page"},
      {"/profile", "GET", {{"act", "del"}, {"id", "3"}}, {}, "page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    EXPECT_EQ(Shown(DeleteQuestionOf(c.path, c.method, Input(c.query, c.form), kSignedIn)),
              c.asked);
  }
}

// The page's content for what the database holds: the question, or, for a
// row gone meanwhile, 404 with the way to its history where the delete can
// be undone.
TEST(ComponentFlowTest, AQuestionForARowGoneIsA404LinkingItsHistory) {
  const CategoryDeletion news{5, "新闻中心", 2, 1};
  const std::string kCategoryHistory = "href=\"/history?object=5&amp;kind=category\"";
  const std::string kAccountHistory = "href=\"/history?object=3&amp;kind=account\"";
  const DeleteAsk account{DeleteTarget::kAccount, 3, 2};
  const struct {
    QuestionPage page;
    int status;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {CategoryQuestionPage(5, news, true),
       200,
       {"确定要删除栏目「新闻中心」（编号 5）吗？", kCategoryHistory},
       {}},
      {CategoryQuestionPage(5, news, false), 200, {"确认删除"}, {"object-history"}},
      {CategoryQuestionPage(5, std::nullopt, true),
       404,
       {"没有找到编号为 5 的栏目，它可能已被删除。", kCategoryHistory, "href=\"/class\""},
       {"确认删除"}},
      {CategoryQuestionPage(5, std::nullopt, false),
       404,
       {"没有找到编号为 5 的栏目"},
       {"object-history"}},
      {AccountQuestionPage(account, "victim"),
       200,
       {"确定要删除管理员「victim」（编号 3）吗？", kAccountHistory, "href=\"/admin?page=2\""},
       {}},
      // Its way back is the list's first page: the row it was on is gone.
      {AccountQuestionPage(account, std::nullopt),
       404,
       {"没有找到编号为 3 的管理员", kAccountHistory, "href=\"/admin\""},
       {"确认删除", "page=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.content);
    EXPECT_EQ(c.page.status, c.status);
    for (const std::string& text : c.shown) EXPECT_THAT(c.page.content, HasSubstr(text));
    for (const std::string& text : c.absent) EXPECT_THAT(c.page.content, Not(HasSubstr(text)));
  }
}

// The look-alike keys follow every change of accounts; a save may rename
// the account it names, a profile save always the signed-in one.
TEST(ComponentFlowTest, WhichRequestsChangeAnAccount) {
  const int64_t kSignedIn = 7;
  const struct {
    std::string_view path;
    FormPairs query;
    FormPairs form;
    std::string change;
  } cases[] = {
      {"/profile", {{"act", "save"}}, {{"T2", "new"}}, "renamed 7"},
      {"/profile", {{"act", "save"}, {"id", "9"}}, {}, "renamed 7"},
      {"/profile", {}, {}, "none"},
      {"/profile", {{"act", "del"}}, {}, "none"},
      {"/admin", {{"act", "save"}, {"id", "3"}}, {}, "renamed 3"},
      {"/admin", {}, {{"act", "save"}, {"id", "3"}}, "renamed 3"},
      {"/admin", {{"act", "save"}}, {}, "renamed 0"},
      {"/admin", {{"act", "savenew"}}, {{"S1", "a|b"}}, "no rename"},
      {"/admin", {{"act", "del"}, {"id", "3"}}, {}, "no rename"},
      {"/admin", {{"act", "edit"}, {"id", "3"}}, {}, "none"},
      {"/admin", {{"act", "Save"}, {"id", "3"}}, {}, "none"},
      {"/admin", {{"page", "2"}}, {}, "none"},
      {"/class", {{"act", "save"}, {"id", "3"}}, {}, "none"},
      {"/class", {{"act", "del"}, {"id", "3"}}, {}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(AccountChangeOf(c.path, Input(c.query, c.form), kSignedIn)), c.change)
        << c.path << (c.query.empty() ? "" : "?act=" + c.query[0].second);
  }
}

}  // namespace
}  // namespace quillmark::web
