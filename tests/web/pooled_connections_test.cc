// A live host keeps its database connections: each request hands its one
// back; on PostgreSQL a request's session look-up and its page share one
// session, sequential requests reuse it, and sessions the server ended (as
// a restart ends them) are replaced without a failed request or a restart
// of the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "data/connection_pool.h"
#include "live_host.h"

namespace quillmark::web::testing {
namespace {

constexpr const char* kNewCategory = "T1=pooled&T2=1&C1=ON&branch=0&parent_id=0";
// The host's sessions on the test database: every one but the test's own.
constexpr const char* kHostSessions =
    "select count(*) from pg_stat_activity where datname = current_database() "
    "and pid <> pg_backend_pid()";

class PooledConnectionsTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    config_.limits.workers = 4;
    StartHost();
  }
  void TearDown() override {
    LiveHostTest::TearDown();
    data::CloseIdleConnections();
  }
};

// On either engine: what a request used is back in the pool, so nothing a
// page left behind (a statement still open) kept it from being reused.
TEST_F(PooledConnectionsTest, EachRequestHandsItsConnectionBack) {
  Client chief = SignedIn(kChief);
  data::CloseIdleConnections();
  for (const char* path : {"/class", "/admin", "/profile", "/class?act=edit&id=1"}) {
    ASSERT_EQ(chief.Get(path).status, 200) << path;
    EXPECT_EQ(data::PoolConnections(db_->url()).idle, 1u) << path;
  }
  ASSERT_EQ(chief.PostSameOrigin("/class?act=save&id=0", kNewCategory).status, 303);
  EXPECT_EQ(data::PoolConnections(db_->url()).idle, 1u);
}

TEST_F(PooledConnectionsTest, SequentialRequestsUseOneSessionBetweenThem) {
  if (!db_->on_postgres()) GTEST_SKIP() << "PostgreSQL's sessions";
  Client chief = SignedIn(kChief);
  data::CloseIdleConnections();  // what the sign-in used is out of the count
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(chief.Get("/class").status, 200);
    // A change refreshes the account after the page: a third look-up.
    ASSERT_EQ(chief.PostSameOrigin("/class?act=save&id=0", kNewCategory).status, 303);
    ASSERT_EQ(chief.Get("/profile").status, 200);
  }
  EXPECT_EQ(Scalar(kHostSessions), "1");
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_name = 'pooled'"), "5");
}

TEST_F(PooledConnectionsTest, SessionsTheServerEndedAreReplacedWithoutAFailure) {
  if (!db_->on_postgres()) GTEST_SKIP() << "PostgreSQL's sessions";
  Client chief = SignedIn(kChief);
  ASSERT_EQ(chief.Get("/class").status, 200);
  ASSERT_NE(Scalar(kHostSessions), "0");
  // What a restart does to every session, without stopping the server
  // the other tests share.
  Scalar(
      "select count(pg_terminate_backend(pid)) from pg_stat_activity "
      "where datname = current_database() and pid <> pg_backend_pid()");
  // A bound on the wait for the server, not a measure.
  for (int i = 0; i < 500 && Scalar(kHostSessions) != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(chief.Get("/class").status, 200);
  EXPECT_EQ(chief.PostSameOrigin("/class?act=save&id=0", kNewCategory).status, 303);
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_name = 'pooled'"), "1");
}

}  // namespace
}  // namespace quillmark::web::testing
