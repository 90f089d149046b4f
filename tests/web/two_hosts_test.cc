// Two `quillmark serve` processes on one site database, as a site that has
// outgrown one web host runs them: sessions live in the database, so either
// host serves a signed-in administrator, and category writers on both hosts
// queue behind each other, so concurrent saves never store a stale path or
// descendant list. Runs on both engines (on PostgreSQL as "pg.…").
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <latch>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "data/recordset.h"
#include "live_host.h"
#include "passwords/passwords.h"
#include "testing/test_support.h"

extern char** environ;

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;
using quillmark::testing::BinDir;
using quillmark::testing::TempDir;
using quillmark::testing::TestDatabase;

// A `quillmark serve` child process on an ephemeral loopback port. Its
// standard error is read to the end by a thread, so the host never blocks
// on a full pipe; SIGTERM stops it at the end.
class ServeProcess {
 public:
  ServeProcess(const std::string& db_url, const std::string& registry) {
    const std::string exe = (BinDir() / "quillmark").string();
    // A wait long enough that a burst of guesses, however slow its checks,
    // ends inside it.
    std::vector<std::string> args = {exe,      "serve",       "--db",  db_url,
                                     "--listen", "127.0.0.1:0", "--org", "本单位",
                                     "--signin-first-wait", "600"};
    std::vector<std::string> env = {"QUILLMARK_REGISTRY=" + registry};
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("QUILLMARK_REGISTRY=")) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (rc != 0) {
      close(err[0]);
      throw std::runtime_error("cannot start " + exe);
    }
    fd_ = err[0];
    try {
      WaitForPort();
    } catch (...) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      close(fd_);
      throw;
    }
    reader_ = std::thread([this] { Drain(); });
  }

  ~ServeProcess() {
    kill(pid_, SIGTERM);
    if (reader_.joinable()) reader_.join();
    int status = 0;
    waitpid(pid_, &status, 0);
    if (fd_ >= 0) close(fd_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "serve ended badly:\n" << log_;
  }

  uint16_t port() const { return port_; }

 private:
  void WaitForPort() {
    const std::string marker = "serving http://127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const size_t at = log_.find(marker); at != std::string::npos &&
                                               log_.find('/', at + marker.size()) != std::string::npos) {
        port_ = static_cast<uint16_t>(std::stoi(log_.substr(at + marker.size())));
        return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) > 0 && !ReadSome()) break;
    }
    throw std::runtime_error("serve did not start:\n" + log_);
  }

  bool ReadSome() {
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    log_.append(buf, static_cast<size_t>(n));
    return true;
  }

  void Drain() {
    while (ReadSome()) {
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string log_;  // written by the reader thread once it runs
  std::thread reader_;
};

constexpr char kAdmin[] = "chief";
constexpr char kPassword[] = "two-hosts-pass";

class TwoHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec("insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
             "user_order, true_name) values (1, ?, ?, 9, 0, 0, ?)",
             {Value(kAdmin), Value(passwords::Hash(kPassword)), Value(kAdmin)});
    const std::string registry = (registry_dir_.path() / "registry").string();
    first_ = std::make_unique<ServeProcess>(db_.url(), registry);
    second_ = std::make_unique<ServeProcess>(db_.url(), registry);
  }

  // A client of the host, signed in through that host's form.
  static Client SignedIn(uint16_t port) {
    Client client(port);
    Reply reply = client.PostSameOrigin(
        "/login", std::string("username=") + kAdmin + "&password=" + kPassword);
    EXPECT_EQ(reply.status, 303);
    client.session = reply.SessionCookie();
    EXPECT_FALSE(client.session.empty());
    return client;
  }

  static std::string SaveForm(const std::string& name, int order, int parent) {
    return "T1=" + name + "&T2=" + std::to_string(order) + "&C1=ON&branch=0&parent_id=" +
           std::to_string(parent);
  }

  TempDir registry_dir_;
  TestDatabase db_;
  std::unique_ptr<ServeProcess> first_;
  std::unique_ptr<ServeProcess> second_;
};

// The failure counts live in the database: a parallel burst of guesses
// through both hosts gets exactly the free checks, the rest told to wait.
TEST_F(TwoHostsTest, ABurstOfGuessesThroughBothHostsGetsOnlyTheFreeChecks) {
  constexpr int kGuesses = 12;
  std::vector<long> statuses(kGuesses);
  std::latch start(kGuesses);
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuesses; ++i) {
    guessers.emplace_back([&, i] {
      Client client(i % 2 == 0 ? first_->port() : second_->port());
      start.arrive_and_wait();
      statuses[static_cast<size_t>(i)] =
          client
              .PostSameOrigin("/login", std::string("username=") + kAdmin + "&password=guess" +
                                            std::to_string(i))
              .status;
    });
  }
  for (std::thread& t : guessers) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 5);  // checked, and wrong
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kGuesses - 5);
}

TEST_F(TwoHostsTest, ASessionAndACategoryFromOneHostServeOnTheOther) {
  Client on_first = SignedIn(first_->port());
  Client on_second(second_->port());
  EXPECT_EQ(on_second.Get("/class").status, 302);  // not signed in there yet
  on_second.session = on_first.session;
  Reply page = on_second.Get("/class");
  ASSERT_EQ(page.status, 200);

  ASSERT_EQ(on_first.PostSameOrigin("/class?act=save&id=0", SaveForm("firsthost", 5, 0)).status,
            303);
  EXPECT_THAT(on_second.Get("/class").body, HasSubstr("firsthost"));

  // Signing out on the second host ends the session on the first too.
  EXPECT_EQ(on_second.PostSameOrigin("/logout", "").status, 303);
  EXPECT_EQ(on_first.Get("/class").status, 302);
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "0");
}

// What the rebuild stores, worked out here from the parent links alone:
// each category's ancestors as its path, and itself followed by its
// descendants in class_id order as its child list.
std::map<int64_t, std::string> ExpectedEncodings(TestDatabase& db) {
  std::map<int64_t, int64_t> parent;
  data::Recordset rs = db.conn().Query("select class_id, parent_id from jwclass order by class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    parent[rs.Field("class_id").integer()] = rs.Field("parent_id").integer();
  }
  rs.Close();
  std::map<int64_t, std::string> path, child;
  for (const auto& [id, p] : parent) {
    std::vector<int64_t> up;
    for (int64_t at = p; at != 0; at = parent.at(at)) up.insert(up.begin(), at);
    path[id] = "0";
    for (int64_t a : up) path[id].append(",").append(std::to_string(a));
    child[id] = std::to_string(id);
  }
  for (const auto& [id, p] : parent) {
    for (int64_t at = p; at != 0; at = parent.at(at)) {
      child[at].append(",").append(std::to_string(id));
    }
  }
  std::map<int64_t, std::string> out;
  for (const auto& [id, p] : parent) out[id] = path[id] + " | " + child[id];
  return out;
}

TEST_F(TwoHostsTest, ConcurrentSavesThroughBothHostsKeepEveryEncodingConsistent) {
  constexpr int kStart = 8;
  constexpr int kWriters = 6;
  constexpr int kSavesEach = 16;
  Client setup = SignedIn(first_->port());
  for (int i = 1; i <= kStart; ++i) {
    ASSERT_EQ(setup.PostSameOrigin("/class?act=save&id=0", SaveForm("c" + std::to_string(i), i, 0))
                  .status,
              303);
  }

  // Each writer moves categories under random parents and adds new ones,
  // half of them through each host; the save refuses a parent inside the
  // category's own subtree, so no loop can form.
  std::vector<Client> clients;
  for (int w = 0; w < kWriters; ++w) {
    clients.push_back(SignedIn(w % 2 == 0 ? first_->port() : second_->port()));
  }
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(1000 + w));
      std::uniform_int_distribution<int> pick(1, kStart);
      for (int n = 0; n < kSavesEach; ++n) {
        const bool add = n % 4 == 3;
        const int id = add ? 0 : pick(random);
        const int parent = pick(random) % 3 == 0 ? 0 : pick(random);
        const std::string name = add ? "w" + std::to_string(w) + "n" + std::to_string(n)
                                     : "c" + std::to_string(id);
        Reply reply = clients[static_cast<size_t>(w)].PostSameOrigin(
            "/class?act=save&id=" + std::to_string(id), SaveForm(name, n, parent));
        // Done answers 303; a refused parent shows the page again.
        if (reply.status != 303 && reply.status != 200) {
          failures[static_cast<size_t>(w)] +=
              "status " + std::to_string(reply.status) + ": " + reply.body.substr(0, 300) + "\n";
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");

  EXPECT_EQ(db_.Scalar("select count(*) from jwclass"),
            std::to_string(kStart + kWriters * kSavesEach / 4));
  const std::map<int64_t, std::string> expected = ExpectedEncodings(db_);
  data::Recordset rs =
      db_.conn().Query("select class_id, class_path, class_child from jwclass order by class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    const int64_t id = rs.Field("class_id").integer();
    EXPECT_EQ(rs.Field("class_path").ToText() + " | " + rs.Field("class_child").ToText(),
              expected.at(id))
        << "category " << id;
  }
}

}  // namespace
}  // namespace quillmark::web::testing
