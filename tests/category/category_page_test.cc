/*
 * Runs the category page action by action and checks both the markup it returns and the rows it
 * leaves behind. A call to Page opens its own connection and stands for one request, so what
 * carries over from one call to the next is the database alone. Within a request the parent
 * choices come from the tree as it was found, while the table is drawn after the change. Changes
 * also rebuild class_path and class_child, and a failure anywhere must undo the whole action.
 */
#include "category/category_page.h"

#include <gtest/gtest.h>

#include "category/category_fixture.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

// Stops right after id= so that a test can append the id it asked for and the markup that follows.
constexpr std::string_view kEditFormStart =
    "<table border='1' width='100%' id='table1' style='border-collapse: collapse' "
    "bordercolor='#C0C0C0'><form method='POST' action='?act=save&id=";

class CategoryPageTest : public CategoryTest {
 protected:
  // The parent options of the form at the end of the page.
  static std::string FinalOptions(const std::string& page) {
    // Searched from the end, because the form closes the page. The leading option for the whole
    // site is cut off, so an empty result means no category is offered. The page must contain the
    // form.
    const std::string start = "<option value='0'>全部</option>";
    const size_t from = page.rfind(start);
    const size_t to = page.find("</select>", from);
    return page.substr(from + start.size(), to - from - start.size());
  }
  // The category table of the page.
  static std::string Table(const std::string& page) {
    const size_t from = page.find("<table border='1' width='100%' id='table2'");
    const size_t to = page.find("</table>", from);
    // The 8 is the length of the closing table tag, which is kept in the result.
    return page.substr(from, to + 8 - from);
  }
  // Articles are listed in the order they were added, so each position stays the same article
  // before and after an action.
  std::string Articles() {
    return db_.Joined("select class_id from article order by article_id");
  }
  // A single chain, 1 over 7 over 9 over 10, with articles in 7, 7, 1 and 0, where 0 is no
  // category. Add leaves class_path and class_child unset, so tests that compare dumps often run a
  // delete of a missing id first to fill them.
  void ArticlesAndChildren() {
    Add(1, "top", 0, 0);
    Add(7, "seven", 0, 1);
    Add(9, "nine", 0, 7);
    Add(10, "ten", 0, 9);
    AddArticle(7);
    AddArticle(7);
    AddArticle(1);
    AddArticle(0);
  }
};

TEST_F(CategoryPageTest, DefaultPageIsTheTableAndTheNewFormExactly) {
  Add(NewCategory{1, "新闻", 5, 0, true, true, 0});
  Add(NewCategory{2, "图片", 0, 1, false, false, 3});
  AddBranch(3, "办公室", 0);
  EXPECT_EQ(Page(""),
            ListHeader() + ListRow(1, "新闻", 5, 0, true, true) +
                ListRow(2, "图片", 0, 1, false, false) + "</table>" +
                FillIn(ExpectedFragment("class_new_form.html"),
                       {{"org", "本单位"},
                        {"branches", "<option value=3>办公室</option>"},
                        {"parents",
                         "<option value=\"1\">新闻</option><option value=\"2\">┠图片</option>"}}));
  EXPECT_EQ(state_.TreeCount, 2);
}

TEST_F(CategoryPageTest, EditShowsTheFormAlone) {
  Add(3, "three", 0, 0);
  Add(NewCategory{7, "seven", 4, 3, true, true, 0});
  const std::string page = Page("edit", 7);
  // Searching backwards from position 0 can only match at the very start, so this checks how the
  // page begins.
  EXPECT_EQ(page.rfind(std::string(kEditFormStart) + "7'> <tr><td colspan='6' "
                                                     "bgcolor='#C0C0C0'>修改栏目</td>", 0),
            0u);
  EXPECT_EQ(page.find("table2"), std::string::npos);
  EXPECT_NE(page.find("<option value=\"3\" selected>three</option>"), std::string::npos);
  // An id that does not exist still gets the edit form, with that id in the address and an empty
  // name.
  const std::string missing = Page("edit", 99);
  EXPECT_EQ(missing.rfind(std::string(kEditFormStart) + "99'> <tr><td colspan='6' "
                                                        "bgcolor='#C0C0C0'>修改栏目</td>", 0),
            0u);
  EXPECT_NE(missing.find("value=''"), std::string::npos);
}

TEST_F(CategoryPageTest, WordsThatDifferInCaseRunNothing) {
  ArticlesAndChildren();
  const std::string before = Dump();
  const std::string plain = Page("");
  // The action word is compared exactly, including case and trailing space. The form carries
  // values a save would store, so a word wrongly accepted as a save would show in the dump.
  for (const char* act : {"EDIT", "Del", "SAVE", "del ", "x"}) {
    EXPECT_EQ(Page(act, 7, {{"T1", "changed"}, {"T2", "1"}}), plain) << act;
  }
  EXPECT_EQ(Dump(), before);
}

TEST_F(CategoryPageTest, DeleteMovesArticlesAndOrphansTheSubtree) {
  ArticlesAndChildren();
  const std::string page = Page("del", 7);
  EXPECT_EQ(db_.Scalar("select count(*) from jwclass where class_id=7"), "0");
  EXPECT_EQ(Articles(),
            "0,0,1,0");
  // The child keeps its deleted parent's id, so its chain ends at 7 without reaching the root: its
  // path is ",7" where it would otherwise be "0,1,7". The child lists start with the category
  // itself, which is why 1 is left with just "1".
  EXPECT_EQ(db_.Scalar("select parent_id from jwclass where class_id=9"), "7");
  EXPECT_EQ(Path(9), ",7");
  EXPECT_EQ(Path(10), ",7,9");
  EXPECT_EQ(Child(9), "9,10");
  EXPECT_EQ(Child(1), "1");
  // The table shows the change; the parent choices still show the tree as
  // the request found it.
  EXPECT_EQ(Table(page), ListHeader() + ListRow(1, "top", 0, 0) + "</table>");
  EXPECT_EQ(FinalOptions(page),
            "<option value=\"1\">top</option><option value=\"7\">┠seven</option>"
            "<option value=\"9\">┃┠nine</option><option value=\"10\">┃┃┠ten</option>");
}

TEST_F(CategoryPageTest, DeleteWithoutIdOnlyRebuilds) {
  ArticlesAndChildren();
  // Spoiling the paths makes the rebuild visible: category 10 must get back the root and its
  // ancestors, "0,1,7,9".
  db_.Exec("update jwclass set class_path='stale'");
  Page("del");
  EXPECT_EQ(db_.Scalar("select count(*) from jwclass"), "4");
  EXPECT_EQ(Articles(),
            "7,7,1,0");
  EXPECT_EQ(Path(10), "0,1,7,9");
}

TEST_F(CategoryPageTest, SaveNewCategoryIsRebuiltAndListedButNotYetAChoice) {
  Add(1, "top", 0, 0);
  const std::string page =
      Page("save", 0, {{"T1", "new <one>"}, {"T2", "3"}, {"C1", "ON"}, {"parent_id", "1"}});
  // The database chooses the id, so it is looked up by the name as stored; only the table shows
  // that name escaped.
  const std::string id = db_.Scalar("select class_id from jwclass where class_name='new <one>'");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Path(std::stoi(id)), "0,1");
  EXPECT_EQ(Child(1), "1," + id);
  EXPECT_EQ(Table(page), ListHeader() + ListRow(1, "top", 0, 0) +
                             ListRow(std::stoi(id), "new &lt;one&gt;", 3, 1) + "</table>");
  // The parent choices were read before the insert, so the new category is not among them yet.
  EXPECT_EQ(FinalOptions(page), "<option value=\"1\">top</option>");
}

TEST_F(CategoryPageTest, RenameShowsTheNewNameInTheTableAndTheOldOneAsAChoice) {
  Add(1, "old", 0, 0);
  const std::string page = Page("save", 1, {{"T1", "new"}, {"T2", "0"}, {"C1", "ON"}});
  EXPECT_EQ(Table(page), ListHeader() + ListRow(1, "new", 0, 0) + "</table>");
  EXPECT_EQ(FinalOptions(page), "<option value=\"1\">old</option>");
}

TEST_F(CategoryPageTest, SaveOfAMissingCategoryChangesNothing) {
  ArticlesAndChildren();
  Page("del", 99);  // deletes nothing; brings the paths up to date
  const std::string before = Dump();
  const std::string page = Page("save", 99, {{"T1", "x"}, {"T2", "0"}});
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(page, Page(""));
}

TEST_F(CategoryPageTest, LoopRefusalIsAnAlertBeforeTheTableAndTheForm) {
  ArticlesAndChildren();
  Page("del", 99);  // paths up to date
  const std::string before = Dump();
  // Putting 1 under 10 would close the chain into a ring, 1, 7, 9, 10 and back to 1.
  const std::string page = Page("save", 1, {{"T1", "top"}, {"T2", "0"}, {"parent_id", "10"}});
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(page, "<script>alert('不能把栏目移到它自己的下级栏目之下！');</script>" + Page(""));
}

// The host hears how each action ended and which rows the table leaves
// out; the markup is the same whether or not it listens.
TEST_F(CategoryPageTest, ThePageTellsTheHostHowItsActionEndedAndWhatItLeavesOut) {
  // Three kinds of rows: 1, 2 and 3 hang from the root, 5 and 6 name each other as parent, and 7
  // names a parent that does not exist.
  Add(1, "top", 1, 0);
  Add(2, "mid", 1, 1);
  Add(3, "leaf", 1, 2);
  Add(5, "x", 1, 6);  // a loop no chain from the root reaches
  Add(6, "y", 1, 5);
  Add(7, "lost", 1, 40);
  const std::map<std::string, std::string> base = {{"T1", "n"}, {"T2", "1"}, {"branch", "0"}};
  auto with_parent = [&](const char* parent) {
    std::map<std::string, std::string> form = base;
    form["parent_id"] = parent;
    return form;
  };
  // The cases run in order on the same data. Saving 3 under 1 has to come before deleting 2;
  // otherwise 3 would lose its parent and join the rows left out.
  const struct {
    const char* act;
    int16_t id;
    std::map<std::string, std::string> form;
    std::optional<ActionEnd> end;
    std::vector<std::string> messages;
  } cases[] = {
      {"", 0, {}, std::nullopt, {}},
      {"edit", 2, {}, std::nullopt, {}},
      {"save", 0, with_parent("99"), ActionEnd::kRefused, {"所选的父栏目不存在，请刷新后重试！"}},
      {"save", 1, with_parent("3"), ActionEnd::kRefused, {"不能把栏目移到它自己的下级栏目之下！"}},
      {"save", 50, with_parent("0"), std::nullopt, {}},  // no such category: nothing done
      {"save", 3, with_parent("1"), ActionEnd::kDone, {}},
      {"del", 2, {}, ActionEnd::kDone, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.act) + " " + std::to_string(c.id));
    RecordedOutcome outcome;
    Page(c.act, c.id, c.form, &outcome);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.messages, c.messages);
    // The edit form is shown without the table, so there are no left-out rows to report. Elsewhere
    // each is reported as id:name:parent.
    if (std::string_view(c.act) == "edit") {
      EXPECT_TRUE(outcome.unattached.empty());
    } else {
      EXPECT_EQ(outcome.unattached, (std::vector<std::string>{"5:x:6", "6:y:5", "7:lost:40"}));
    }
  }
  RecordedOutcome listening;
  EXPECT_EQ(Page("", 0, {}, &listening), Page(""));
}

TEST_F(CategoryPageTest, FailingDeleteLeavesEverythingAsItWas) {
  ArticlesAndChildren();
  // Run before writes are refused, and with an id that matches nothing, so it only brings the
  // paths up to date.
  Page("del", 99);
  const std::string before = Dump();
  db_.RefuseWrites("before delete on jwclass", "deleting is switched off");
  EXPECT_THROW(Page("del", 7), DatabaseError);
  EXPECT_EQ(Dump(), before);  // the articles of 7 were not moved
}

TEST_F(CategoryPageTest, FailingRebuildUndoesTheChange) {
  ArticlesAndChildren();
  Page("del", 99);
  const std::string before = Dump();
  // Only writes to class_path are refused, so the delete itself succeeds and the rebuild after it
  // fails; both must be rolled back together.
  db_.RefuseWrites("before update of class_path on jwclass", "paths are frozen");
  EXPECT_THROW(Page("del", 7), DatabaseError);
  EXPECT_EQ(Dump(), before);
  // Moving 10 under 1 shortens its path from "0,1,7,9" to "0,1", so the rebuild has a path to
  // write and hits the refusal.
  EXPECT_THROW(Page("save", 10, {{"T1", "ten"}, {"T2", "0"}, {"parent_id", "1"}}),
               DatabaseError);
  EXPECT_EQ(Dump(), before);
}

TEST_F(CategoryPageTest, RebuildConversionErrorUndoesTheDelete) {
  // Must come before any category is added, since it may recreate the table, and 40000 could not
  // be stored with the range check in place.
  AllowAnyClassId();
  ArticlesAndChildren();
  Add(40000, "wide", 0, 99);  // unreachable, so the page itself still renders
  const std::string before = Dump();
  EXPECT_THROW(Page("del", 7), ConversionError);
  EXPECT_EQ(Dump(), before);
}

// Once every id up to 32767 has been given out, a new category is refused
// with its own error and nothing is stored, whether the database checks the
// id range (made now) or not (an older file).
TEST_F(CategoryPageTest, NoIdLeftForANewCategoryStoresNothing) {
  for (const bool older_file : {false, true}) {
    SCOPED_TRACE(older_file ? "older file" : "range checked");
    // The table has to be empty here; the deletes at the end of the first round see to that.
    if (older_file) AllowAnyClassId();
    ArticlesAndChildren();
    // Each database remembers its last id in its own place; set to 32767, the next would be 32768.
    // The categories are added first because SQLite makes its sqlite_sequence row on the first
    // insert.
    if (db_.on_postgres()) {
      db_.Exec("select setval(pg_get_serial_sequence('jwclass', 'class_id'), 32767)");
    } else {
      db_.Exec("update sqlite_sequence set seq = 32767 where name = 'jwclass'");
    }
    const std::string before = Dump();
    EXPECT_THROW(Page("save", 0, {{"T1", "one too many"}, {"T2", "0"}, {"parent_id", "0"}}),
                 IdsExhaustedError);
    EXPECT_EQ(Dump(), before);
    // Existing categories can still be changed.
    Page("save", 7, {{"T1", "renamed"}, {"T2", "0"}, {"parent_id", "0"}});
    EXPECT_EQ(db_.Scalar("select class_name from jwclass where class_id = 7"), "renamed");
    db_.Exec("delete from article");
    db_.Exec("delete from jwclass");
  }
}

TEST_F(CategoryPageTest, OrderThatIsNoNumberStoresNothing) {
  ArticlesAndChildren();
  const std::string before = Dump();
  // A change to an existing category and a new one are both tried, since either must fail without
  // storing the name sent along with the bad order.
  EXPECT_THROW(Page("save", 7, {{"T1", "x"}, {"T2", "abc"}}), DatabaseError);
  EXPECT_THROW(Page("save", 0, {{"T1", "x"}, {"T2", "abc"}}), DatabaseError);
  EXPECT_EQ(Dump(), before);
}

TEST_F(CategoryPageTest, ChangesFromOneRequestAreSeenByTheNext) {
  Add(1, "top", 0, 0);
  Page("save", 0, {{"T1", "child"}, {"T2", "0"}, {"parent_id", "1"}});
  // This request reads the tree afresh, so the child saved before it is now a parent choice,
  // indented one level.
  const std::string page = Page("");
  EXPECT_NE(FinalOptions(page).find("┠child"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::testing
