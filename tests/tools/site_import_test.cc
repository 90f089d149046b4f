// quillmark import's work: CSV (in GBK too), SQLite and PostgreSQL
// sources, refused rows, extra columns, the site's own accounts, --merge,
// and the identity sequences after it.
#include "tools/site_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/schema.h"
#include "import_fixture.h"

namespace quillmark::testing {
namespace {

// Rows are appended to these headers, so each row must give its fields in this order, with one
// comma fewer than there are columns.
constexpr std::string_view kJwclassHeader =
    "class_id,class_name,class_order,isshow,canadd,branch_id,parent_id,class_path,class_child\r\n";
constexpr std::string_view kYwusersHeader =
    "user_id,user_name,user_password,user_power,user_branch,user_order,true_name,email,ophone,"
    "mphone,fphone,QQ,MSN\r\n";

TEST_F(ImportTest, CsvInGbkIsImportedWithEachBadRowRefusedByTableRowAndColumn) {
  WriteFile("branch.csv",
            InGbk("branch_id,branch_name,branch_order\r\n1,办公室,30\r\n2,宣传部,20\r\n"));
  // Rows 2 and 4 are bad: abc is no number and 2 is no yes/no value. The good rows hang on 1 and 3
  // only, so refusing the bad ones leaves no category without its parent. The text stale in
  // class_path must not survive the rebuild.
  WriteFile("jwclass.csv",
            InGbk(std::string(kJwclassHeader) + "1,新闻,10,1,0,1,0,,\r\n"
                                                "2,国内,abc,1,,1,1,,\r\n"
                                                "3,国际, 2.5 ,1,1,2,1,stale,\r\n"
                                                "4,体育,1,2,,1,0,,\r\n"
                                                "5,\"名, \"\"引号\"\"\",1,0,,1,3,,\r\n"));
  // The second account has nothing for its password and a quoted empty email: the first must be
  // stored as null, the second as an empty string.
  WriteFile("ywusers.csv",
            InGbk(std::string(kYwusersHeader) + "1,张三,plain-secret,9,1,1,张三,,,,,12345,\r\n"
                                                "2,李四,,7,2,,李四,\"\",,,,,\r\n"));
  WriteFile("article.csv", InGbk("article_id,class_id,title\r\n40000,1,标题\r\n7,3,\r\n"));

  const tools::ImportReport report = Import({.source = dir_.path().string(), .encoding = "gbk"});

  // Each bad row is named and left out; the rows around it are stored.
  EXPECT_EQ(Refused(report), "jwclass 2 3 class_order,jwclass 4 5 isshow");
  std::string counts;
  for (const tools::TableResult& table : report.tables) {
    counts +=
        table.table + " " + std::to_string(table.imported) + "/" + std::to_string(table.read) + ",";
  }
  // Stored rows over rows read: two of the five categories were refused.
  EXPECT_EQ(counts, "branch 2/2,jwclass 3/5,ywusers 2/2,article 2/2,");
  EXPECT_EQ(Dump("branch", "branch_id"), "1|办公室|30\n2|宣传部|20");
  // Text in an integer column by the pages' rule (2.5 to 2); paths rebuilt.
  EXPECT_EQ(Dump("jwclass", "class_id"),
            "1|新闻|10|1|0|1|0|0|1,3,5\n"
            "3|国际|2|1|1|2|1|0,1|3,5\n"
            "5|名, \"引号\"|1|0|NULL|1|3|0,1,3|5");
  // The password as it was (rehashed at its first sign-in); "" kept apart from null.
  EXPECT_EQ(Dump("ywusers", "user_id"),
            "1|张三|plain-secret|9|1|1|张三|NULL|NULL|NULL|NULL|12345|NULL\n"
            "2|李四|NULL|7|2|NULL|李四||NULL|NULL|NULL|NULL|NULL");
  EXPECT_EQ(report.accounts_without_password, 1);
  // An article id beyond 16 bits is kept whole.
  EXPECT_EQ(Dump("article", "article_id"), "7|3|NULL\n40000|1|标题");
  // The import also fills this table, with one row for each account it stored.
  EXPECT_EQ(db_.Scalar("select count(*) from qm_account_names"), "2");
  // The counts are of stored rows, so jwclass is 3 and not 5; the two others are under refused.
  EXPECT_EQ(db_.Joined("select page || ' ' || action || ' ' || object_kind || ' ' || user_name || "
                       "' ' || detail from qm_history"),
            "command import site tester {\"source\":\"csv\",\"branch\":2,\"jwclass\":3,"
            "\"ywusers\":2,\"article\":2,\"refused\":2,\"skipped_accounts\":0}");
  const std::string text = tools::ImportReportText(report);
  EXPECT_NE(text.find("jwclass row 2 (line 3), column class_order: "), std::string::npos) << text;
  EXPECT_NE(text.find("1 imported account has no password"), std::string::npos) << text;
}

TEST_F(ImportTest, ASiteIsImportedFromASqliteFileAndFromPostgres) {
  std::vector<std::string> servers = {""};
  // The PostgreSQL source is added whenever a server is named, whatever engine the target is on,
  // so a site can also be moved from one engine to the other.
  if (!PostgresServerUrl().empty()) servers.push_back(PostgresServerUrl());
  for (const std::string& server : servers) {
    ScratchDatabase source(server, "qm_import_src");
    data::Connection conn;
    conn.Open(source.url());
    data::CreateSiteSchema(conn);
    conn.Execute("insert into branch (branch_id, branch_name, branch_order) values (3, 'b', 1)");
    // No paths are given, so those in the target can only come from the import's rebuild. isshow
    // and canadd are bound because the two engines store booleans differently.
    conn.Execute(
        "insert into jwclass (class_id, class_name, class_order, isshow, canadd, branch_id, "
        "parent_id) values (2, 'top', 1, ?, ?, 3, 0), (4, 'sub', 2, ?, null, 3, 2)",
        {Value(true), Value(false), Value(true)});
    conn.Execute(
        "insert into ywusers (user_id, user_name, user_password, user_power) "
        "values (5, 'u', '$argon2id$v=19$kept', 9)");
    conn.Execute("insert into article (article_id, class_id, title) values (9, 4, 't')");
    // Closed before the import opens the same database by its name.
    conn.Close();
    // A SQLite file is named by its URL or by its path.
    std::vector<std::string> names = {source.url()};
    // The path is the URL without its first seven characters; a URL prefix of another length would
    // break this.
    if (!source.on_postgres()) names.push_back(source.url().substr(7));
    for (const std::string& name : names) {
      SCOPED_TRACE(source.on_postgres() ? "postgresql" : name);
      // Each name needs a fresh target, as a site that already holds categories refuses a second
      // import.
      TestDatabase target;
      const tools::ImportReport report = ImportInto(target, {.source = name});
      EXPECT_EQ(report.source_kind, source.on_postgres() ? "postgresql" : "sqlite");
      EXPECT_EQ(Refused(report), "");
      EXPECT_EQ(testing::Dump(target.conn(), "branch", "branch_id"), "3|b|1");
      EXPECT_EQ(testing::Dump(target.conn(), "jwclass", "class_id"),
                "2|top|1|1|0|3|0|0|2,4\n4|sub|2|1|NULL|3|2|0,2|4");
      // A stored hash is carried over as it is, and columns the source left null stay null.
      EXPECT_EQ(testing::Dump(target.conn(), "ywusers", "user_id"),
                "5|u|$argon2id$v=19$kept|9|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
      EXPECT_EQ(testing::Dump(target.conn(), "article", "article_id"), "9|4|t");
      EXPECT_EQ(report.accounts_without_password, 0);
    }
  }
}

TEST_F(ImportTest, AnInsertWithoutAnIdAfterTheImportTakesTheNextFreeOne) {
  // Every table gets the explicit id 5. On PostgreSQL an explicit id does not move the identity
  // sequence, so unless the import sets it, the inserts below would start from 1 and not from 6.
  WriteFile("branch.csv", "branch_id,branch_name,branch_order\r\n5,b,0\r\n");
  WriteFile("jwclass.csv", std::string(kJwclassHeader) + "5,c,0,1,,5,0,,\r\n");
  // Columns may be missing from a file; here only the id and the name are given.
  WriteFile("ywusers.csv", "user_id,user_name\r\n5,u\r\n");
  WriteFile("article.csv", "article_id,class_id,title\r\n5,5,a\r\n");
  Import({.source = dir_.path().string()});

  db_.Exec("insert into branch (branch_name) values ('new')");
  db_.Exec(
      "insert into jwclass (class_name, class_order, isshow, branch_id) values ('new', 0, ?, 5)",
      {Value(true)});
  db_.Exec("insert into ywusers (user_name) values ('new')");
  db_.Exec("insert into article (class_id, title) values (5, 'new')");
  for (const auto& [table, key] : {std::pair{"branch", "branch_id"},
                                   {"jwclass", "class_id"},
                                   {"ywusers", "user_id"},
                                   {"article", "article_id"}}) {
    // Scalar reads the first row only, so descending order gives the highest id, that of the row
    // just inserted.
    EXPECT_EQ(
        db_.Scalar(std::string("select ") + key + " from " + table + " order by " + key + " desc"),
        "6")
        << table;
  }
}

TEST_F(ImportTest, TheSiteMustBeEmptyButForItsOwnAccountsUnlessMerging) {
  WriteFile("branch.csv", "branch_id,branch_name,branch_order\r\n1,b,0\r\n");
  // Made to clash with a site whose account 1 is admin: row 1 has the same id, row 2 the same
  // name, and only row 3 is free of both.
  WriteFile("ywusers.csv", "user_id,user_name\r\n1,old\r\n2,admin\r\n3,x\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> before;  // statements arranging the site
    tools::ImportOptions options;
    bool refused;
    std::string accounts;  // ids afterwards
    std::string branches;
    std::string skipped;  // row:id of each account left out
  };
  const std::string source = dir_.path().string();
  // The condition 1 = 1 gives true in the form each engine stores; these statements run without
  // bound parameters, and PostgreSQL takes no plain 1 for a boolean.
  const std::string category =
      "insert into jwclass (class_id, class_name, class_order, isshow, branch_id) values "
      "(9, 'c', 0, 1 = 1, 0)";
  // A clash of accounts skips just the account, but with merge a single taken id refuses the whole
  // import: branch 1 is taken, so none of the three accounts is stored either. In the last merge
  // case category 9 clashes with nothing and all rows go in.
  const Case cases[] = {
      {"the accounts init made stay; imported ones with their id or name are left out",
       {"insert into ywusers (user_id, user_name) values (1, 'admin')"},
       {.source = source},
       false,
       "1,3",
       "1",
       "1:1,2:2"},
      {"a category makes a site that refuses", {category}, {.source = source}, true, "", "", ""},
      {"--merge refuses all when one id is taken",
       {category, "insert into branch (branch_id, branch_name) values (1, 'taken')"},
       {.source = source, .merge = true},
       true,
       "",
       "1",
       ""},
      {"--merge with free ids",
       {category},
       {.source = source, .merge = true},
       false,
       "1,2,3",
       "1",
       ""},
      {"a dry run stores nothing", {}, {.source = source, .dry_run = true}, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase target;
    for (const std::string& sql : c.before) target.Exec(sql);
    // The checks after this branch run for refused imports too, so a refusal has to leave the
    // accounts and branches as they were arranged.
    if (c.refused) {
      EXPECT_THROW(ImportInto(target, c.options), tools::ImportRefused);
    } else {
      const tools::ImportReport report = ImportInto(target, c.options);
      std::string skipped;
      for (const tools::SkippedAccount& account : report.skipped_accounts) {
        if (!skipped.empty()) skipped += ",";
        skipped += std::to_string(account.row) + ":" + std::to_string(account.id);
      }
      EXPECT_EQ(skipped, c.skipped);
    }
    EXPECT_EQ(target.Joined("select user_id from ywusers order by user_id"), c.accounts);
    EXPECT_EQ(target.Joined("select branch_id from branch order by branch_id"), c.branches);
    // One entry for an import that stored something, none after a refusal or a dry run.
    EXPECT_EQ(target.Scalar("select count(*) from qm_history"),
              c.refused || c.options.dry_run ? "0" : "1");
  }
}

// A sign-in name must be unambiguous, so an account name the rule refuses
// is refused row by row; departments and categories come as the site kept
// them, each breach a note for a person to mend on the pages.
TEST_F(ImportTest, NamesBreakingTheRulesRefuseAccountsAndNoteTheRest) {
  std::string too_long;
  for (int i = 0; i < 101; ++i) too_long += "部";
  WriteFile("branch.csv", "branch_id,branch_name,branch_order\r\n1,\"  \",1\r\n2," + too_long +
                              ",2\r\n3,办公室,3\r\n");
  WriteFile("jwclass.csv",
            std::string(kJwclassHeader) + "1,新\x07闻,10,1,0,1,0,,\r\n2,体育,1,1,0,1,0,,\r\n");
  WriteFile("ywusers.csv", std::string(kYwusersHeader) +
                               "1,ed\x1b[2Jboss,p,7,1,1,a,,,,,,\r\n"
                               "2,a\xe2\x80\x8b"
                               "b,p,7,1,1,b,,,,,,\r\n"
                               "3,张三,p,7,1,1,张三,,,,,,\r\n");

  const tools::ImportReport report = Import({.source = dir_.path().string()});

  EXPECT_EQ(Refused(report), "ywusers 1 2 user_name,ywusers 2 3 user_name");
  std::string notes;
  for (const tools::RefusedRow& row : report.name_notes) {
    notes +=
        row.table + " " + std::to_string(row.row) + " " + row.column + ": " + row.reason + "\n";
  }
  EXPECT_EQ(notes,
            "branch 1 branch_name: the name is blank\n"
            "branch 2 branch_name: the name holds more than 100 characters\n"
            "jwclass 1 class_name: the name holds control characters or invisible formatting "
            "characters\n");
  EXPECT_EQ(db_.Joined("select branch_name from branch order by branch_id", "|"),
            "  |" + too_long + "|办公室");
  EXPECT_EQ(db_.Joined("select class_name from jwclass order by class_id", "|"), "新\x07闻|体育");
  EXPECT_EQ(db_.Joined("select user_name from ywusers order by user_id", "|"), "张三");
  const std::string text = tools::ImportReportText(report);
  EXPECT_NE(text.find("Names kept as stored, though the pages would refuse them (3):\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST_F(ImportTest, ColumnsTheSiteLacksAreListedOrAddedAsText) {
  // Only the branch file is there; the import does not ask for all four. The mixed case of Remark
  // must come back unchanged in the report.
  WriteFile("branch.csv", "branch_id,branch_name,branch_order,Remark,note\r\n1,a,1,first,\r\n");
  for (const bool add : {false, true}) {
    SCOPED_TRACE(add ? "--add-columns" : "listed");
    TestDatabase target;
    const tools::ImportReport report =
        ImportInto(target, {.source = dir_.path().string(), .add_columns = add});
    // The extra columns are reported in both modes, also when they are added.
    EXPECT_EQ(report.tables[0].extra_columns, (std::vector<std::string>{"Remark", "note"}));
    // The dump selects every column, so added ones show up at the end of the row. The empty note
    // is stored as null.
    EXPECT_EQ(testing::Dump(target.conn(), "branch", "branch_id"),
              add ? "1|a|1|first|NULL" : "1|a|1");
  }
  // A name that would need quoting in the statement is never added.
  WriteFile("branch.csv", "branch_id,\"a\"\"b\"\r\n1,x\r\n");
  EXPECT_THROW(Import({.source = dir_.path().string(), .add_columns = true}), Error);
  // The error comes before any row is kept: the row with id 1 is not stored without its extra
  // column.
  EXPECT_EQ(db_.Scalar("select count(*) from branch"), "0");
}

}  // namespace
}  // namespace quillmark::testing
