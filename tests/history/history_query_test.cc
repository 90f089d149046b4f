// Reading pages of the history: the order, each filter, paging that shows
// every entry once (by hand and page by page to a limit), and pruning.
#include "history/history_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/errors.h"
#include "runtime/json_text.h"
#include "testing/test_support.h"

namespace quillmark::history {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::TestDatabase;

class HistoryQueryTest : public ::testing::Test {
 protected:
  HistoryQueryTest() { quillmark::testing::AddHistoryTable(db_.conn()); }

  // Stores an entry at `at` (a stored time's seconds, "2026-01-0XT..."),
  // inserted in the order the test calls it; returns its id.
  int64_t Add(const std::string& at, int64_t user_id, const std::string& user_name,
              const std::string& kind, int64_t object_id) {
    db_.Exec(
        "insert into qm_history (changed_at, user_id, user_name, client, page, action, "
        "object_kind, object_id, object_name, note) values (?, ?, ?, '192.0.2.1', 'class', "
        "'edit', ?, ?, 'n', '')",
        {Value(at), Value(user_id), Value(user_name), Value(kind), Value(object_id)});
    return std::stoll(db_.Scalar("select max(entry_id) from qm_history"));
  }
  std::vector<int64_t> Ids(const Filter& filter = {}, size_t limit = 100,
                           std::optional<int64_t> after = std::nullopt) {
    std::vector<int64_t> ids;
    for (const Entry& e : ReadEntries(db_.conn(), filter, limit, after).entries) {
      ids.push_back(e.entry_id);
    }
    return ids;
  }

  // Nine entries; a, b and c share one time, and a later insert holds an
  // earlier time, so neither the insert order nor the time alone is the order.
  void AddNine() {
    e_[0] = Add("2026-01-02T00:00:00.000000Z", 7, "chief", "category", 1);
    e_[1] = Add("2026-01-05T00:00:00.000000Z", 8, "clerk", "category", 2);
    e_[2] = Add("2026-01-03T00:00:00.000000Z", 7, "chief", "account", 1);
    e_[3] = Add("2026-01-05T00:00:00.000000Z", 7, "chief", "category", 1);  // b
    e_[4] = Add("2026-01-01T00:00:00.000000Z", 0, "root", "history", 0);
    e_[5] = Add("2026-01-05T00:00:00.000000Z", 8, "clerk", "category", 1);  // c
    e_[6] = Add("2026-01-04T00:00:00.000000Z", 9, "chief", "account", 8);   // another "chief"
    e_[7] = Add("2026-01-06T00:00:00.000000Z", 8, "clerk", "account", 1);
    e_[8] = Add("2026-01-02T00:00:00.000000Z", 7, "chief", "category", 1);
  }
  // Newest first, ties by the later id first.
  std::vector<int64_t> AllInOrder() const {
    return {e_[7], e_[5], e_[3], e_[1], e_[6], e_[2], e_[8], e_[0], e_[4]};
  }

  TestDatabase db_;
  int64_t e_[9] = {};
};

TEST_F(HistoryQueryTest, NewestFirstWithTiesByTheLaterEntry) {
  AddNine();
  EXPECT_THAT(Ids(), ElementsAreArray(AllInOrder()));
  const EntryPage page = ReadEntries(db_.conn(), {}, 100);
  EXPECT_FALSE(page.next);
  const Entry& first = page.entries.front();
  EXPECT_EQ(first.changed_at, "2026-01-06T00:00:00.000000Z");
  EXPECT_EQ(first.user_id, 8);
  EXPECT_EQ(first.user_name, "clerk");
  EXPECT_EQ(first.object_kind, "account");
  EXPECT_FALSE(first.before);
  EXPECT_FALSE(first.detail);
}

TEST_F(HistoryQueryTest, EachFilterKeepsItsEntriesInOrder) {
  AddNine();
  const struct {
    const char* name;
    Filter filter;
    std::vector<int> expected;  // indexes into e_
  } cases[] = {
      {"account by name", {.account = "chief"}, {3, 6, 2, 8, 0}},
      {"account by id", {.user_id = 7}, {3, 2, 8, 0}},
      {"object", {.object_kind = "category", .object_id = 1}, {5, 3, 8, 0}},
      {"kind", {.object_kind = "account"}, {7, 6, 2}},
      {"object id of any kind", {.object_id = 1}, {7, 5, 3, 2, 8, 0}},
      {"since, inclusive", {.since = "2026-01-05T00:00:00.000000Z"}, {7, 5, 3, 1}},
      {"until, exclusive", {.until = "2026-01-02T00:00:00.000000Z"}, {4}},
      {"a window",
       {.since = "2026-01-03T00:00:00.000000Z", .until = "2026-01-05T00:00:00.000000Z"},
       {6, 2}},
      {"id and window",
       {.user_id = 8,
        .since = "2026-01-05T00:00:00.000000Z",
        .until = "2026-01-06T00:00:00.000000Z"},
       {5, 1}},
      {"nothing matches", {.account = "nobody"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> expected;
    for (int i : c.expected) expected.push_back(e_[i]);
    EXPECT_THAT(Ids(c.filter), ElementsAreArray(expected));
  }
}

TEST_F(HistoryQueryTest, PagesWalkEveryEntryOnceWhateverTheirSize) {
  AddNine();
  const struct {
    Filter filter;
    std::vector<int64_t> all;
  } walks[] = {
      {{}, AllInOrder()},
      {{.object_kind = "category", .object_id = 1}, {e_[5], e_[3], e_[8], e_[0]}},
      {{.user_id = 8}, {e_[7], e_[5], e_[1]}},
  };
  for (const auto& walk : walks) {
    for (size_t size : {1, 2, 3, 4, 9, 10}) {
      SCOPED_TRACE(size);
      std::vector<int64_t> seen;
      std::optional<int64_t> after;
      for (int pages = 0; pages < 20; ++pages) {
        const EntryPage page = ReadEntries(db_.conn(), walk.filter, size, after);
        EXPECT_LE(page.entries.size(), size);
        for (const Entry& e : page.entries) seen.push_back(e.entry_id);
        if (!page.next) break;
        EXPECT_EQ(*page.next, page.entries.back().entry_id);
        after = page.next;
      }
      EXPECT_THAT(seen, ElementsAreArray(walk.all));
    }
  }
}

TEST_F(HistoryQueryTest, EachPageIsHandedOnceUpToTheLimit) {
  AddNine();
  const std::vector<int64_t> all = AllInOrder();
  const struct {
    std::optional<size_t> limit;
    size_t page_size;
    std::vector<size_t> pages;  // the sizes handed, in order
  } cases[] = {
      {std::nullopt, 4, {4, 4, 1}},
      {std::nullopt, 9, {9}},
      {std::nullopt, 20, {9}},
      {1, 4, {1}},
      {5, 4, {4, 1}},
      {8, 4, {4, 4}},
      {9, 3, {3, 3, 3}},
      {30, 4, {4, 4, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.limit) + " by " + std::to_string(c.page_size));
    std::vector<size_t> pages;
    std::vector<int64_t> seen;
    ForEachEntryPage(
        db_.conn(), {}, c.limit,
        [&](const std::vector<Entry>& page) {
          pages.push_back(page.size());
          for (const Entry& e : page) seen.push_back(e.entry_id);
        },
        c.page_size);
    EXPECT_THAT(pages, ElementsAreArray(c.pages));
    EXPECT_THAT(seen, ElementsAreArray(all.begin(), all.begin() + seen.size()));
    EXPECT_EQ(seen.size(), std::min(c.limit.value_or(all.size()), all.size()));
  }
  // A filter holds for every page; one matching nothing hands no page.
  std::vector<int64_t> chief;
  ForEachEntryPage(
      db_.conn(), {.user_id = 7}, std::nullopt,
      [&](const std::vector<Entry>& page) {
        for (const Entry& e : page) chief.push_back(e.entry_id);
      },
      1);
  EXPECT_THAT(chief, ElementsAre(e_[3], e_[2], e_[8], e_[0]));
  int handed = 0;
  ForEachEntryPage(db_.conn(), {.account = "nobody"}, std::nullopt,
                   [&](const std::vector<Entry>&) { ++handed; });
  EXPECT_EQ(handed, 0);
}

TEST(HistoryQueryWithoutTableTest, ADatabaseFromBeforeTheHistoryHasNoEntries) {
  TestDatabase db;  // the site's tables only
  int handed = 0;
  ForEachEntryPage(db.conn(), {}, std::nullopt, [&](const std::vector<Entry>&) { ++handed; });
  EXPECT_EQ(handed, 0);
}

TEST_F(HistoryQueryTest, AnAfterIdNoEntryHoldsGivesAnEmptyPage) {
  AddNine();
  const EntryPage page = ReadEntries(db_.conn(), {}, 5, e_[8] + 100);
  EXPECT_TRUE(page.entries.empty());
  EXPECT_FALSE(page.next);
  // The last entry itself: nothing is older.
  EXPECT_THAT(Ids({}, 5, e_[4]), ElementsAre());
}

TEST_F(HistoryQueryTest, ReadEntryByIdAndNoneForAnUnknownId) {
  AddNine();
  std::optional<Entry> entry = ReadEntry(db_.conn(), e_[6]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user_id, 9);
  EXPECT_EQ(entry->object_id, 8);
  EXPECT_EQ(entry->changed_at, "2026-01-04T00:00:00.000000Z");
  EXPECT_FALSE(ReadEntry(db_.conn(), e_[8] + 1));
}

TEST_F(HistoryQueryTest, PruneRemovesOnlyOlderEntriesAndRecordsItself) {
  AddNine();
  const Actor actor{.user_id = 0, .name = "ops", .address = std::string(kCommandLine)};
  EXPECT_EQ(PruneBefore(db_.conn(), "2026-01-03T00:00:00.000000Z", actor), 3);
  const EntryPage page = ReadEntries(db_.conn(), {}, 100);
  ASSERT_EQ(page.entries.size(), 7u);
  const Entry& prune = page.entries.front();  // stamped now, after 2026-01-06
  EXPECT_EQ(prune.page, "command");
  EXPECT_EQ(prune.action, "prune");
  EXPECT_EQ(prune.object_kind, "history");
  EXPECT_EQ(prune.object_id, 0);
  EXPECT_EQ(prune.user_name, "ops");
  EXPECT_EQ(prune.client, kCommandLine);
  ASSERT_TRUE(prune.detail);
  const auto detail = ParseFlatObject(*prune.detail);
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0].first, "before");
  EXPECT_EQ(detail[0].second.ToText(), "2026-01-03T00:00:00.000000Z");
  EXPECT_EQ(detail[1].first, "removed");
  EXPECT_EQ(detail[1].second.ToText(), "3");
  std::vector<int64_t> rest;
  for (size_t i = 1; i < page.entries.size(); ++i) rest.push_back(page.entries[i].entry_id);
  EXPECT_THAT(rest, ElementsAre(e_[7], e_[5], e_[3], e_[1], e_[6], e_[2]));
  // Nothing older is left: a second prune removes none and says so.
  EXPECT_EQ(PruneBefore(db_.conn(), "2026-01-03T00:00:00.000000Z", actor), 0);
}

TEST_F(HistoryQueryTest, APruneWhoseEntryFailsRemovesNothing) {
  AddNine();
  db_.RefuseWrites("before insert on qm_history", "no entries");
  EXPECT_THROW(PruneBefore(db_.conn(), "2026-01-09T00:00:00.000000Z", {}), Error);
  EXPECT_EQ(db_.Scalar("select count(*) from qm_history"), "9");
}

}  // namespace
}  // namespace quillmark::history
