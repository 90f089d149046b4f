// quillmark export's files, and that importing them gives back every table
// but the passwords.
#include "tools/site_export.h"

#include <gtest/gtest.h>

#include "import_fixture.h"

namespace quillmark::testing {
namespace {

TEST_F(ImportTest, AnExportImportsBackTheSameRowsWithoutPasswords) {
  db_.Exec(
      "insert into branch (branch_id, branch_name, branch_order) values (1, '办公室', 30), "
      "(2, null, null)");
  // The name needs every kind of quoting at once. The paths are typed as the import's rebuild
  // writes them; other texts would come back changed and the dumps below would differ.
  db_.Exec(
      "insert into jwclass (class_id, class_name, class_order, isshow, canadd, branch_id, "
      "parent_id, class_path, class_child) values (1, ?, 1, ?, null, 1, 0, '0', '1,2'), "
      "(2, '', 2, ?, ?, 2, 1, '0,1', '2')",
      {Value("a,\"b\"\r\nc"), Value(true), Value(false), Value(true)});
  // The password is set so that its absence from the file means something. QQ is quoted because
  // PostgreSQL folds bare names to lower case, and 007 shows that it stays text.
  db_.Exec(
      "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
      "user_order, true_name, \"QQ\") values (3, 'u', '$argon2id$v=19$x', 9, 1, 0, '', '007')");
  // Inserted with the higher id first, while the file is expected in id order.
  db_.Exec("insert into article (article_id, class_id, title) values (70000, 2, ''), (4, 1, null)");
  // The folder is not made here; the export has to create it.
  const std::filesystem::path out = dir_.path() / "export";

  const std::vector<tools::ExportedTable> tables = tools::ExportSite(db_.conn(), out);

  std::string counts;
  for (const tools::ExportedTable& table : tables) {
    counts += table.table + ":" + std::to_string(table.rows) + ",";
  }
  EXPECT_EQ(counts, "branch:2,jwclass:2,ywusers:1,article:2,");
  EXPECT_EQ(ReadFile(out / "branch.csv"),
            "branch_id,branch_name,branch_order\r\n1,办公室,30\r\n2,,\r\n");
  EXPECT_EQ(ReadFile(out / "jwclass.csv"),
            "class_id,class_name,class_order,isshow,canadd,branch_id,parent_id,class_path,"
            "class_child\r\n"
            "1,\"a,\"\"b\"\"\r\nc\",1,1,,1,0,0,\"1,2\"\r\n"
            "2,\"\",2,0,1,2,1,\"0,1\",2\r\n");
  // The header has no user_password column at all, which differs from an empty one. The empty
  // true_name is quoted and the null email is not.
  EXPECT_EQ(ReadFile(out / "ywusers.csv"),
            "user_id,user_name,user_power,user_branch,user_order,true_name,email,ophone,mphone,"
            "fphone,QQ,MSN\r\n3,u,9,1,0,\"\",,,,,007,\r\n");
  EXPECT_EQ(ReadFile(out / "article.csv"), "article_id,class_id,title\r\n4,1,\r\n70000,2,\"\"\r\n");

  TestDatabase copy;
  const tools::ImportReport report = ImportInto(copy, {.source = out.string()});
  EXPECT_EQ(Refused(report), "");
  for (const auto& [table, key] : {std::pair{"branch", "branch_id"},
                                   {"jwclass", "class_id"},
                                   {"ywusers", "user_id"},
                                   {"article", "article_id"}}) {
    // The password column is left out on both sides, since it is the one value that can't come
    // back.
    EXPECT_EQ(testing::Dump(copy.conn(), table, key, false),
              testing::Dump(db_.conn(), table, key, false))
        << table;
  }
  // The account itself is imported, with a null password, and the report counts it.
  EXPECT_EQ(copy.Scalar("select count(*) from ywusers where user_password is null"), "1");
  EXPECT_EQ(report.accounts_without_password, 1);
}

}  // namespace
}  // namespace quillmark::testing
