#include "accounts/site_setup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "passwords/passwords.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::accounts {
namespace {

class SiteSetupTest : public ::testing::Test {
 protected:
  quillmark::testing::TestDatabase db_;
};

TEST_F(SiteSetupTest, HostTablesAreCreatedOnceAndKept) {
  UpdateSiteDatabase(db_.conn());
  db_.Exec(
      "insert into qm_sessions (id_hash, user_id, created_at, last_seen) values ('h', 1, 2, 3)");
  UpdateSiteDatabase(db_.conn());
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "1");
  EXPECT_EQ(db_.Scalar("select count(*) from qm_signin_failures"), "0");
}

// A session table of an older version gains the password column and keeps
// its sessions, which have no password tag yet. That version recorded no
// schema versions.
TEST_F(SiteSetupTest, AnOlderSessionTableGainsThePasswordTag) {
  db_.Exec("drop table qm_schema_versions");
  db_.Exec(
      "create table qm_sessions (id_hash text primary key, user_id bigint not null, "
      "created_at bigint not null, last_seen bigint not null)");
  db_.Exec(
      "insert into qm_sessions (id_hash, user_id, created_at, last_seen) values ('h', 1, 2, 3)");
  UpdateSiteDatabase(db_.conn());
  UpdateSiteDatabase(db_.conn());
  EXPECT_EQ(db_.Scalar("select id_hash || ':' || coalesce(password_tag, 'none') from qm_sessions"),
            "h:none");
}

// Times past 32 bits are kept; a second row under one key, a missing value
// and text where a number belongs are refused (SQLite's STRICT tables).
TEST_F(SiteSetupTest, HostTablesKeepWideTimesAndRefuseWhatTheyCannotHold) {
  UpdateSiteDatabase(db_.conn());
  db_.Exec(
      "insert into qm_sessions (id_hash, user_id, created_at, last_seen) values "
      "('h', 1, 4102444800000, 4102444800001)");
  db_.Exec(
      "insert into qm_signin_failures (id, failures, last_failure) values "
      "('name:x', 3, 4102444800002)");
  EXPECT_EQ(db_.Scalar("select created_at || ',' || last_seen from qm_sessions"),
            "4102444800000,4102444800001");
  EXPECT_EQ(db_.Scalar("select last_failure from qm_signin_failures"), "4102444800002");
  const char* const refused[] = {
      "insert into qm_sessions (id_hash, user_id, created_at, last_seen) values ('h', 2, 0, 0)",
      "insert into qm_sessions (id_hash, created_at, last_seen) values ('i', 0, 0)",
      "insert into qm_sessions (id_hash, user_id, created_at, last_seen) values ('j', 1, 'x', 0)",
      "insert into qm_signin_failures (id, failures, last_failure) values ('name:x', 1, 0)",
      "insert into qm_signin_failures (id, last_failure) values ('addr:y', 0)",
      "insert into qm_signin_failures (id, failures, last_failure) values ('addr:y', 'many', 0)",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(db_.Exec(sql), DatabaseError);
  }
  // Old sessions are swept by last_seen.
  EXPECT_EQ(
      db_.Scalar(db_.on_postgres() ? "select count(*) from pg_indexes where indexname = "
                                     "'qm_sessions_last_seen' and schemaname = current_schema()"
                                   : "select count(*) from sqlite_schema where type = 'index' and "
                                     "name = 'qm_sessions_last_seen'"),
      "1");
}

TEST_F(SiteSetupTest, FirstAdministratorGetsAGeneratedHashedPassword) {
  std::string password = CreateFirstAdmin(db_.conn(), "admin");
  EXPECT_EQ(password.size(), 16u);
  EXPECT_EQ(db_.Scalar("select user_power from ywusers where user_name = 'admin'"), "9");
  EXPECT_EQ(db_.Scalar("select true_name from ywusers where user_name = 'admin'"), "admin");
  EXPECT_EQ(db_.Scalar("select user_branch from ywusers where user_name = 'admin'"), "0");
  EXPECT_EQ(db_.Scalar("select user_order from ywusers where user_name = 'admin'"), "0");
  std::string stored = db_.Scalar("select user_password from ywusers where user_name = 'admin'");
  EXPECT_NE(stored, password);
  EXPECT_TRUE(stored.starts_with("$argon2id$"));
  EXPECT_TRUE(passwords::Verify(stored, password));
  EXPECT_NE(CreateFirstAdmin(db_.conn(), "管理员"), password);
}

TEST_F(SiteSetupTest, FirstAdministratorIsRecordedWhenAskedAndItsPasswordIsNot) {
  UpdateSiteDatabase(db_.conn());
  const history::Actor operator_account{.name = "root", .address = "command line"};
  const std::string password = CreateFirstAdmin(db_.conn(), "admin", &operator_account);
  EXPECT_EQ(db_.Scalar("select user_name || ' ' || client || ' ' || page || ' ' || action || ' ' "
                       "|| object_name from qm_history"),
            "root command line init create admin");
  const std::string after = db_.Scalar("select after_fields from qm_history");
  EXPECT_NE(after.find("\"user_power\":9"), std::string::npos) << after;
  EXPECT_EQ(after.find("user_password"), std::string::npos) << after;
  EXPECT_EQ(after.find(password), std::string::npos);
}

TEST_F(SiteSetupTest, RefusesATakenOrUnusableName) {
  CreateFirstAdmin(db_.conn(), "admin");
  EXPECT_THROW(CreateFirstAdmin(db_.conn(), "admin"), Error);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "名";
  for (const std::string& bad :
       {std::string(""), std::string("two words"), std::string("a,b"), std::string("a(b"),
        std::string("tab\there"), std::string("\xFF"), std::string("a\x1b"),
        std::string("a\xc2\x85"), std::string("a\u200bb"), fifty + "名"}) {
    EXPECT_THROW(CreateFirstAdmin(db_.conn(), bad), Error) << bad;
  }
  EXPECT_EQ(db_.Scalar("select count(*) from ywusers"), "1");
  CreateFirstAdmin(db_.conn(), fifty);
  EXPECT_EQ(db_.Scalar("select count(*) from ywusers"), "2");
}

TEST(GeneratePasswordTest, GeneratedPasswordsUseTheUnambiguousAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string pw = GeneratePassword(16);
    ASSERT_EQ(pw.size(), 16u);
    EXPECT_EQ(pw.find_first_of("0O1lIo \"'"), std::string::npos) << pw;
    EXPECT_TRUE(seen.insert(pw).second);
  }
}

}  // namespace
}  // namespace quillmark::accounts
