// The account name an administrator delete question shows, read from the
// site database: as stored, the escaping left to the question.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/test_support.h"
#include "web/pages/delete_question.h"

namespace quillmark::web {
namespace {

TEST(DeleteQuestionReadTest, TheAccountNameIsReadAsStored) {
  quillmark::testing::TestDatabase db;
  db.Exec(
      "insert into ywusers (user_id, user_name, user_power) values (3, 'victim', 7), "
      "(4, '王<b>&''x', 7), (5, null, 7), (32767, ' 末位 ', 9)");
  const struct {
    int64_t id;
    std::optional<std::string> name;
  } cases[] = {
      {3, "victim"},
      {4, "王<b>&'x"},
      // An account without a name is still there to delete.
      {5, ""},
      {32767, " 末位 "},
      {6, std::nullopt},
      {0, std::nullopt},
      {-3, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAccountName(db.conn(), c.id), c.name) << c.id;
  }
}

}  // namespace
}  // namespace quillmark::web
