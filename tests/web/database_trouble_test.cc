// A live host whose database is away answers 503 with Retry-After and its
// own page, keeps serving what needs no database (the sign-in form, the
// stylesheet), and serves again by itself once the database is back: SQLite
// locked by another process past the busy timeout; PostgreSQL refusing, and
// stalling before the handshake and mid-statement behind a proxy (the
// shared test cluster itself is never stopped).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "web/layout/page_layout.h"
#include "live_host.h"
#include "testing/pg_proxy.h"

extern char** environ;

namespace quillmark::web::testing {
namespace {

using quillmark::testing::PgProxy;
using quillmark::testing::RefusingPort;
using ::testing::HasSubstr;

constexpr const char* kUnavailable = "数据库暂时不可用，请稍后重试。";
// A new top-level category: a write in the category writers' transaction.
constexpr const char* kNewCategory = "T1=trouble&T2=1&C1=ON&branch=0&parent_id=0";
const std::string kStaleCookie(43, 'a');

void ExpectUnavailable(const Reply& reply, const std::string& what) {
  EXPECT_EQ(reply.status, 503) << what;
  EXPECT_FALSE(reply.Header("retry-after").empty()) << what;
  EXPECT_THAT(reply.body, HasSubstr(kUnavailable)) << what;
}

// The sign-in form and the stylesheet need no database.
void ExpectNoDatabaseNeeded(uint16_t port) {
  Client stale(port);
  stale.session = kStaleCookie;
  const Reply form = stale.Get("/login");
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("name=\"password\""));
  EXPECT_EQ(stale.Get(std::string(kStylesheetPath)).status, 200);
}

// The sqlite3 command holding the database's write lock in a transaction,
// as another program on the machine would, until Release().
class SqliteLockHolder {
 public:
  explicit SqliteLockHolder(const std::string& file) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = "sqlite3";
    std::string path = file;
    char* argv[] = {exe.data(), path.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("can't run sqlite3 (Debian package sqlite3)");
    }
    Say(".bail on\n.timeout 30000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    std::string said;
    char buffer[64];
    pollfd ready{from_, POLLIN, 0};
    // A bound on a hang, not a measure: taking the lock is immediate.
    while (said.find("locked\n") == std::string::npos && poll(&ready, 1, 30000) == 1) {
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
    if (said.find("locked\n") == std::string::npos) {
      throw std::runtime_error("sqlite3 did not take the lock: " + said);
    }
  }

  ~SqliteLockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }

  // Commits, quits, and returns sqlite3's exit status.
  int Release() {
    Say("COMMIT;\n.quit\n");
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void Say(const std::string& text) {
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("can't write to sqlite3");
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

class DatabaseTroubleTest : public LiveHostTest {
 protected:
  // Whether a request's log line gave `reason`: which trouble the host met.
  bool Logged(const std::string& reason) {
    for (const std::string& line : LogLines()) {
      if (line.find("database unavailable: ") != std::string::npos &&
          line.find(reason) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(DatabaseTroubleTest, SqliteLockedByAnotherProcessIsUnavailableUntilReleased) {
  if (db_->on_postgres()) GTEST_SKIP() << "SQLite's file lock";
  StartHost();
  Client chief = SignedIn(kChief);
  EXPECT_EQ(chief.Get("/class").status, 200);

  std::optional<SqliteLockHolder> holder;
  holder.emplace(db_->url().substr(std::string_view("sqlite:").size()));
  // The write waits out the busy timeout, then gives up.
  ExpectUnavailable(chief.PostSameOrigin("/class?act=save&id=0", kNewCategory),
                    "a write while locked");
  EXPECT_TRUE(Logged("database is locked"));
  ExpectNoDatabaseNeeded(host_->port());
  // Reading goes on beside the lock (WAL).
  EXPECT_EQ(chief.Get("/class").status, 200);
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_name = 'trouble'"), "0");

  EXPECT_EQ(holder->Release(), 0);
  const Reply saved = chief.PostSameOrigin("/class?act=save&id=0", kNewCategory);
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_name = 'trouble'"), "1");
}

TEST_F(DatabaseTroubleTest, PostgresThatRefusesIsUnavailable) {
  if (!db_->on_postgres()) GTEST_SKIP() << "PostgreSQL's connections";
  RefusingPort refusing;
  config_.db_url = "postgresql://postgres@127.0.0.1:" + std::to_string(refusing.port()) + "/site";
  StartHost();
  Client stale(host_->port());
  stale.session = kStaleCookie;
  ExpectUnavailable(stale.Get("/class"), "a signed-in page");
  ExpectUnavailable(client_->PostSameOrigin("/login", "username=chief&password=x"), "sign-in");
  ExpectNoDatabaseNeeded(host_->port());
  EXPECT_EQ(client_->Get("/healthz").status, 503);
  EXPECT_TRUE(Logged("Connection refused"));
}

class PostgresStallTest : public DatabaseTroubleTest {
 protected:
  void SetUp() override {
    DatabaseTroubleTest::SetUp();
    if (!db_->on_postgres()) GTEST_SKIP() << "PostgreSQL's connections";
    proxy_.emplace(quillmark::testing::PostgresServerUrl());
    // A short wait for answers keeps the test short; connecting keeps the
    // driver's own timeout.
    config_.db_url = proxy_->Through(db_->url()) + "&reply_timeout=2";
    StartHost();
  }

  std::optional<PgProxy> proxy_;
};

TEST_F(PostgresStallTest, AServerThatStopsAnsweringIsUnavailableAndThenServesAgain) {
  Client chief = SignedIn(kChief);
  EXPECT_EQ(chief.Get("/class").status, 200);
  proxy_->Stall();
  ExpectUnavailable(chief.Get("/class"), "a page while stalled");
  // The pooled connection waits for an answer; a new one, for the handshake.
  EXPECT_TRUE(Logged("did not answer within 2 s") || Logged("timeout expired"));
  ExpectNoDatabaseNeeded(host_->port());
  proxy_->Resume();
  EXPECT_EQ(chief.Get("/class").status, 200);
}

TEST_F(PostgresStallTest, AStatementWhoseAnswerStallsIsUnavailableAndStoresNothing) {
  Client chief = SignedIn(kChief);
  // The category table locked on the test's own connection, which bypasses
  // the proxy: the save's insert waits for it on the server.
  db_->Exec("begin");
  db_->Exec("lock table jwclass in exclusive mode");
  std::optional<Reply> stalled;
  std::thread save([&] { stalled = chief.PostSameOrigin("/class?act=save&id=0", kNewCategory); });
  const std::string waiting =
      "select count(*) from pg_locks l join pg_database d on d.oid = l.database "
      "where not l.granted and d.datname = current_database()";
  // A bound on a hang, not a measure.
  for (int i = 0; i < 3000 && Scalar(waiting) == "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The server answers the insert now, but the answer never arrives.
  proxy_->Stall();
  db_->Exec("commit");
  save.join();
  ASSERT_TRUE(stalled.has_value());
  ExpectUnavailable(*stalled, "a save whose answer stalled");
  EXPECT_TRUE(Logged("did not answer within 2 s"));

  proxy_->Resume();
  EXPECT_EQ(chief.PostSameOrigin("/class?act=save&id=0", kNewCategory).status, 303);
  // The stalled save's transaction ended with its connection.
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_name = 'trouble'"), "1");
}

// A session the host could not look up because the database was away is
// not known to be dead: the sign-in form should leave its cookie alone, so
// that the administrator is still signed in once the database is back.
TEST_F(PostgresStallTest, TheSigninFormKeepsACookieItCouldNotCheck) {
  Client chief = SignedIn(kChief);
  proxy_->Stall();
  const Reply form = chief.Get("/login");
  EXPECT_EQ(form.status, 200);
  EXPECT_TRUE(form.SetCookies().empty());
  proxy_->Resume();
  // Signed in still: the form now sends the administrator on.
  const Reply again = chief.Get("/login");
  EXPECT_EQ(again.status, 302);
  EXPECT_EQ(again.Header("location"), "/class");
}

}  // namespace
}  // namespace quillmark::web::testing
