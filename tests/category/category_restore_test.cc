// A deleted category restored from the entry its delete left: its row as it
// was, under its parent or at the top level, its articles back, the restore
// recorded; a restore that would clash, or an entry that no longer reads,
// changes nothing.
#include "category/category_restore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "category/category_fixture.h"
#include "history/history.h"
#include "history/history_query.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

class CategoryRestoreTest : public CategoryTest {
 protected:
  CategoryRestoreTest() {
    quillmark::testing::AddHistoryTable(db_.conn());
    // 1 > 2 > 3, with two articles in 2 and one in 1, the paths built.
    Add(NewCategory{1, "one", 5, 0});
    Add(NewCategory{2, "two", 7, 1, false, true, 3});
    Add(3, "three", 1, 2);
    AddArticle(2);
    AddArticle(2);
    AddArticle(1);
    CategoryWrite(db_.conn()).Commit();
  }

  // Deletes on the category page, the way the host runs it, and gives the
  // entry the delete left.
  history::Entry Delete(int16_t id) {
    history::HistoryRecorder recorder(actor_);
    MapInputs inputs;
    PageScope scope{db_.conn(), inputs, state_, {}, nullptr, &recorder, "class"};
    state_ = PageState{};
    state_.CurrentId = id;
    RunClassSet(scope, "del");
    return Newest();
  }
  history::Entry Newest() {
    const int64_t newest = std::stoll(db_.Scalar("select max(entry_id) from qm_history"));
    return *history::ReadEntry(db_.conn(), newest);
  }
  std::string Entries() { return db_.Scalar("select count(*) from qm_history"); }

  history::Actor actor_{1, "chief", "192.0.2.7"};
};

// Everything as it was before the delete, unless an article was filed
// elsewhere meanwhile: that one stays.
TEST_F(CategoryRestoreTest, ComesBackUnderItsParentWithItsArticles) {
  for (const bool filed_elsewhere : {false, true}) {
    SCOPED_TRACE(filed_elsewhere ? "an article filed elsewhere since" : "nothing else changed");
    const std::string before = Dump();
    const history::Entry deleted = Delete(2);
    ASSERT_EQ(db_.Scalar("select count(*) from jwclass where class_id=2"), "0");
    if (filed_elsewhere) db_.Exec("update article set class_id=3 where article_id=1");

    const history::RestoreResult result = RestoreCategory(db_.conn(), deleted, actor_);
    EXPECT_TRUE(result.done);
    const std::string moved = filed_elsewhere ? "1" : "2";
    EXPECT_EQ(result.messages, (std::vector<std::string>{"栏目「two」（编号 2）已恢复。",
                                                         moved + " 篇文章已移回这个栏目。"}));
    if (filed_elsewhere) {
      EXPECT_EQ(db_.Joined("select class_id from article order by article_id"), "3,2,1");
      db_.Exec("update article set class_id=2 where article_id=1");
    }
    EXPECT_EQ(Dump(), before);

    const history::Entry restored = Newest();
    EXPECT_EQ(restored.page, "history");
    EXPECT_EQ(restored.action, "restore");
    EXPECT_EQ(restored.object_kind, history::kCategory);
    EXPECT_EQ(restored.object_id, 2);
    EXPECT_EQ(restored.object_name, "two");
    EXPECT_EQ(restored.user_name, "chief");
    EXPECT_EQ(restored.after, deleted.before);
    EXPECT_EQ(restored.detail, "{\"from_entry\":" + std::to_string(deleted.entry_id) +
                                   ",\"articles_moved_back\":" + moved + ",\"lost_parent\":null}");
    EXPECT_TRUE(WritersLockIsFree());
  }
}

TEST_F(CategoryRestoreTest, WhenItsParentIsGoneItComesBackAtTheTop) {
  const history::Entry deleted = Delete(3);
  Delete(2);
  const history::RestoreResult result = RestoreCategory(db_.conn(), deleted, actor_);
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.messages,
            (std::vector<std::string>{"栏目「three」（编号 3）已恢复。",
                                      "它原来的上级栏目（编号 2）已不存在，它已放在顶层。"}));
  EXPECT_EQ(db_.Scalar("select parent_id from jwclass where class_id=3"), "0");
  EXPECT_EQ(Path(3) + " " + Child(3), "0 3");
  EXPECT_EQ(Child(1), "1");
  EXPECT_EQ(Newest().detail, "{\"from_entry\":" + std::to_string(deleted.entry_id) +
                                 ",\"articles_moved_back\":0,\"lost_parent\":2}");
}

// Only the id can clash: categories may share a name.
TEST_F(CategoryRestoreTest, RefusedWhileAnotherCategoryHoldsItsId) {
  const history::Entry deleted = Delete(2);
  Add(2, "newcomer", 0, 0);
  const std::string before = Dump();
  const std::string entries = Entries();
  const history::RestoreResult refused = RestoreCategory(db_.conn(), deleted, actor_);
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(refused.messages,
            std::vector<std::string>{"编号 2 已经属于栏目「newcomer」，不能恢复。"});
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Entries(), entries);
  EXPECT_TRUE(WritersLockIsFree());

  db_.Exec("update jwclass set class_id=9 where class_id=2");
  db_.Exec("update jwclass set class_name='two' where class_id=9");
  EXPECT_TRUE(RestoreCategory(db_.conn(), deleted, actor_).done);
  EXPECT_EQ(db_.Joined("select class_name from jwclass where class_id in (2, 9) order by class_id"),
            "two,two");
}

// Fields or a detail that no longer read as the history writes them fail
// the restore before or after the row went in: either way nothing stays.
TEST_F(CategoryRestoreTest, AnEntryThatNoLongerReadsChangesNothing) {
  const history::Entry deleted = Delete(2);
  const std::string before = Dump();
  const std::string entries = Entries();
  history::Entry broken_fields = deleted;
  broken_fields.before = "{\"class_id\":";
  history::Entry broken_detail = deleted;
  broken_detail.detail = "{\"moved_articles\":\"[1,\"}";
  for (const history::Entry& entry : {broken_fields, broken_detail}) {
    EXPECT_THROW(RestoreCategory(db_.conn(), entry, actor_), Error);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Entries(), entries);
    EXPECT_TRUE(WritersLockIsFree());
  }
}

}  // namespace
}  // namespace quillmark::testing
