// A `quillmark serve` host on SQLite killed with SIGKILL at random moments
// while a few writers create, move and delete categories through its pages
// and the test puts articles under them through a connection of its own.
// After each kill the host starts again on the same file and the database
// must be sound, hold every class_path and class_child as the parent links
// give them, keep articles only under categories that exist (or 0), keep
// every write the host confirmed, and still know the sessions signed in
// before the kill. The seed is printed; QUILLMARK_CRASH_SEED replays its
// choices (the kills still land where the machine's timing puts them).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash_book.h"
#include "crash_writers.h"
#include "killable_host.h"
#include "passwords/passwords.h"
#include "testing/test_support.h"

namespace quillmark::web::testing {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::TestDatabase;

constexpr int kKills = 20;
constexpr int kWriters = 3;
constexpr unsigned kSeed = 20240611;
// How long the host serves before each kill.
constexpr int kServeAtLeastMs = 300;
constexpr int kServeAtMostMs = 1300;
constexpr char kAdmin[] = "chief";
constexpr char kPassword[] = "crash-test-pass";

unsigned Seed() {
  const char* given = std::getenv("QUILLMARK_CRASH_SEED");
  return given != nullptr && *given != '\0' ? static_cast<unsigned>(std::stoul(given)) : kSeed;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (quillmark::testing::TestingOnPostgres()) {
      GTEST_SKIP() << "kills a host on a SQLite file; a PostgreSQL server outlives its hosts";
    }
    db_ = std::make_unique<TestDatabase>();
    db_->Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name) values (1, ?, ?, 9, 0, 0, ?)",
        {Value(kAdmin), Value(passwords::Hash(kPassword)), Value(kAdmin)});
    host_ = std::make_unique<KillableHost>(db_->url(), dir_.path() / "serve.log");
  }

  std::string SignIn() {
    const Answer answer = Ask(host_->port(), "POST", "/login", "",
                              std::string("username=") + kAdmin + "&password=" + kPassword);
    EXPECT_EQ(answer.status, 303) << answer.error << answer.body;
    EXPECT_FALSE(answer.session_cookie.empty());
    return answer.session_cookie;
  }

  // The checks of one restart, on a connection opened after it.
  void CheckAfterRestart(const std::vector<Book*>& books, const PlacedArticles& placed,
                         const std::string& old_session) {
    data::Connection conn;
    conn.Open(db_->url());
    CheckIntegrity(conn, problems_);
    const StoredCategories rows = ReadCategories(conn);
    CheckEncodings(rows, problems_);
    CheckBooks(rows, books, problems_);
    CheckArticles(conn, rows, placed, problems_);
    conn.Close();
    const Answer page = Ask(host_->port(), "GET", "/class", old_session);
    if (page.status != 200 || page.body.find("id='table2'") == std::string::npos) {
      problems_.Add("a session from before the kill got " + std::to_string(page.status) + " " +
                    page.error + page.body.substr(0, 200));
    }
  }

  TempDir dir_;
  // No registry of the developer's: the module beside the tests serves.
  quillmark::testing::EnvOverride registry_{"QUILLMARK_REGISTRY",
                                            (dir_.path() / "registry").string()};
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<KillableHost> host_;
  Problems problems_;
};

TEST_F(CrashTest, AKilledHostKeepsEveryConfirmedWriteAndEveryEncoding) {
  const unsigned seed = Seed();
  std::cout << "crash test seed " << seed << " (QUILLMARK_CRASH_SEED=" << seed << " replays it)\n";
  RecordProperty("seed", std::to_string(seed));
  host_->Start();
  const std::string old_session = SignIn();

  Rounds rounds;
  Choices choices;
  std::vector<std::unique_ptr<Writer>> writers;
  std::vector<Book*> books;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<Writer>(w, seed, SignIn(), rounds, choices, problems_));
    books.push_back(&writers.back()->book);
  }
  ASSERT_TRUE(problems_.Empty()) << problems_.Text();
  ArticleWriter articles(seed, rounds, choices, problems_);

  // Each writer looks up the categories it created on a connection of its own.
  std::vector<data::Connection> reads(kWriters);
  for (data::Connection& conn : reads) conn.Open(db_->url());
  std::vector<std::thread> threads;
  for (size_t w = 0; w < writers.size(); ++w) {
    threads.emplace_back([&writer = *writers[w], &conn = reads[w]] { writer.Run(conn); });
  }
  threads.emplace_back([&] { articles.Run(db_->conn()); });
  // However the test ends, the threads stop before what they use goes.
  struct Join {
    Rounds& rounds;
    std::vector<std::thread>& threads;
    ~Join() {
      rounds.End();
      for (std::thread& t : threads) t.join();
    }
  } join{rounds, threads};

  std::mt19937 random(seed);
  std::uniform_int_distribution<int> serve_ms(kServeAtLeastMs, kServeAtMostMs);
  int kills = 0;
  rounds.Serve(host_->port());
  while (kills < kKills && problems_.Empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(serve_ms(random)));
    rounds.BeginKill();
    host_->Kill();
    ++kills;
    ASSERT_TRUE(rounds.AwaitParked(kWriters + 1)) << "a writer did not come to rest";
    host_->Start();
    CheckAfterRestart(books, articles.placed, old_session);
    choices.Refresh(books);
    rounds.Serve(host_->port());
  }
  rounds.BeginKill();  // parks the threads for the counts below
  ASSERT_TRUE(rounds.AwaitParked(kWriters + 1));

  Tally total;
  for (const auto& writer : writers) {
    total.creates += writer->tally.creates;
    total.refused_creates += writer->tally.refused_creates;
    total.moves += writer->tally.moves;
    total.refused_moves += writer->tally.refused_moves;
    total.deletes += writer->tally.deletes;
    total.cut_off += writer->tally.cut_off;
  }
  std::cout << kills << " kills; confirmed " << total.creates << " creates ("
            << total.refused_creates << " refused), " << total.moves
            << " moves (" << total.refused_moves << " refused), " << total.deletes << " deletes, "
            << articles.placed.size() << " articles; " << total.cut_off << " writes cut off\n";
  EXPECT_TRUE(problems_.Empty()) << "seed " << seed << " after " << kills << " kills:\n"
                                 << problems_.Text() << "host log:\n"
                                 << host_->Log().substr(0, 4000);
  // The run did what it is about: every kind of write, and kills mid-request.
  EXPECT_GT(total.creates, 0);
  EXPECT_GT(total.moves, 0);
  EXPECT_GT(total.deletes, 0);
  EXPECT_GT(articles.placed.size(), 0u);
  EXPECT_GT(total.cut_off, 0);
  EXPECT_TRUE(host_->Stop()) << host_->Log();
}

}  // namespace
}  // namespace quillmark::web::testing
