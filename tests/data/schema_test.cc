/*
 * Checks that CreateSiteSchema builds the four site tables in an empty database, leaves a complete
 * schema alone and refuses a partial one. The tests of that call start from a TestDatabase without
 * the schema; the others take one that already has it and probe its columns, defaults, constraints
 * and indexes with plain SQL. Each test has a database of its own, so generated keys start at 1.
 * Where SQLite and PostgreSQL keep their catalogs differently, on_postgres() chooses the query.
 */
#include "data/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using quillmark::testing::TestDatabase;

TEST(SchemaTest, CreatedOnceThenFoundPresent) {
  TestDatabase db(/*with_schema=*/false);
  EXPECT_EQ(CreateSiteSchema(db.conn()), SchemaResult::kCreated);
  for (const std::string table : {"jwclass", "article", "branch", "ywusers"}) {
    SCOPED_TRACE(table);
    // Only SQLite needs this check: its ordinary tables accept text in an integer column, while
    // strict ones refuse it, as PostgreSQL does.
    if (!db.on_postgres()) {
      EXPECT_EQ(db.Scalar("select strict from pragma_table_list where name = '" + table + "'"),
                "1");
    }
    EXPECT_EQ(db.Scalar("select count(*) from " + table), "0");
  }
  // The row shows that the second call keeps the tables; dropping and creating them again would
  // lose it.
  db.Exec("insert into branch (branch_name) values ('kept')");
  EXPECT_EQ(CreateSiteSchema(db.conn()), SchemaResult::kAlreadyPresent);
  EXPECT_EQ(db.Scalar("select branch_name from branch"), "kept");
}

TEST(SchemaTest, PartialSchemaIsAnErrorNamingTheTables) {
  TestDatabase db(/*with_schema=*/false);
  db.Exec("create table jwclass (class_id INTEGER PRIMARY KEY)");
  db.Exec("create table ywusers (user_id INTEGER PRIMARY KEY)");
  try {
    CreateSiteSchema(db.conn());
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    // The message must list both the tables that were found and those that are lacking, each list
    // in alphabetical order.
    EXPECT_THAT(e.what(), AllOf(HasSubstr("jwclass, ywusers"), HasSubstr("article, branch")));
  }
  // Nothing was added.
  EXPECT_EQ(db.Scalar(db.on_postgres()
                          ? "select count(*) from pg_tables where tablename = 'article'"
                          : "select count(*) from sqlite_schema where name = 'article'"),
            "0");
}

TEST(SchemaTest, ColumnsKeysAndDefaults) {
  TestDatabase db;
  db.Exec("insert into jwclass (class_name, class_order, isshow, branch_id) "
          "values ('', 1, false, 0)");
  // Keys come from the database; parent_id defaults to the root.
  EXPECT_EQ(db.Scalar("select class_id || ':' || parent_id from jwclass"), "1:0");
  EXPECT_EQ(db.Scalar("select canadd is null from jwclass"), "1");
  db.Exec("insert into article (title) values ('t')");
  EXPECT_EQ(db.Scalar("select article_id || ':' || class_id from article"), "1:0");
  db.Exec("insert into ywusers (user_name, \"QQ\", \"MSN\") values ('a', '1', 'm')");
  // The expected text joins key 1, QQ "1", MSN "m" and 1 for a user_order that is null because it
  // has no default.
  EXPECT_EQ(db.Scalar("select user_id || \"QQ\" || \"MSN\" || cast((user_order is null) as "
                      "integer) from ywusers"),
            "11m1");

  // Each statement breaks one rule: class_name left out, a boolean of 2, a boolean of 5 in the
  // nullable canadd, a null parent_id, text as an order, and a user name that is already taken.
  // The last depends on the user 'a' stored above.
  const std::string bad[] = {
      "insert into jwclass (class_order, isshow, branch_id) values (1, false, 0)",
      "insert into jwclass (class_name, class_order, isshow, branch_id) values ('', 1, 2, 0)",
      "insert into jwclass (class_name, class_order, isshow, canadd, branch_id) "
      "values ('', 1, true, 5, 0)",
      "insert into jwclass (class_name, class_order, isshow, branch_id, parent_id) "
      "values ('', 1, true, 0, null)",
      "insert into jwclass (class_name, class_order, isshow, branch_id) "
      "values ('', 'first', true, 0)",
      "insert into ywusers (user_name) values ('a')",
  };
  for (const std::string& sql : bad) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(db.Exec(sql), DatabaseError);
  }
}

TEST(SchemaTest, IndexesForTheTreeAndTheArticleMove) {
  TestDatabase db;
  const char* const kIndexNames =
      "article_class_id,jwclass_parent_id,ywusers_list_order,ywusers_user_name";
  if (db.on_postgres()) {
    EXPECT_EQ(db.Joined("select indexname from pg_indexes where schemaname = current_schema() "
                        "and indexname not like '%_pkey' order by indexname"),
              kIndexNames);
    // An empty table would be scanned anyway; the index must be usable.
    db.Exec("set enable_seqscan = off");
    EXPECT_THAT(db.Joined("explain select * from article where class_id = 3", "\n"),
                HasSubstr("article_class_id"));
    return;
  }
  // Names starting with sqlite_ belong to indexes that SQLite makes by itself for constraints, so
  // they are left out of the comparison.
  EXPECT_EQ(db.Joined("select name from sqlite_schema where type = 'index' and name not like "
                      "'sqlite_%' order by name"),
            kIndexNames);
  // SQLite's plan says SCAN when it reads a whole table and SEARCH when it goes through an index
  // or key.
  EXPECT_THAT(db.Scalar("explain query plan select * from article where class_id = 3"),
              Not(HasSubstr("SCAN")));
}

TEST(SchemaTest, ClassChildHoldsLongTexts) {
  TestDatabase db;
  std::string child(200000, '7');
  db.Exec(
      "insert into jwclass (class_name, class_order, isshow, branch_id, class_child) "
      "values ('', 0, true, 0, ?)",
      {Value(child)});
  Recordset rs = db.conn().Query("select class_child from jwclass");
  EXPECT_EQ(rs.Field(0).text(), child);
}

}  // namespace
}  // namespace quillmark::data
