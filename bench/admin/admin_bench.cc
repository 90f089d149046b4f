// The administrator list and the batch creation over 32,000 accounts, each
// beside the floor any implementation pays: one SELECT of every account, and
// for a page of the list the count and that page's rows through the list's
// index. Whole `quillmark call adminset` processes at 1,000 and 32,000
// accounts. On SQLite, and again ("pg/…") on PostgreSQL when
// QUILLMARK_BENCH_PG_URL names a server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "admin/admin_create.h"
#include "admin/admin_list.h"
#include "bench_database.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "data/schema.h"
#include "markup/markup.h"
#include "page/page_state.h"
#include "quillmark/object_context.h"

namespace quillmark {
namespace {

constexpr int kAccounts = 32000;
constexpr int kBranches = 40;
constexpr int kBatch = 1000;

class BenchInputs : public PageInputs {
 public:
  Value Request(std::string_view key) const override { return Find(request, key); }
  Value Session(std::string_view key) const override { return Find(session, key); }
  std::map<std::string, std::string, std::less<>> request;
  std::map<std::string, std::string, std::less<>> session;

 private:
  static Value Find(const std::map<std::string, std::string, std::less<>>& values,
                    std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? Value() : Value(it->second);
  }
};

using bench::Engine;

// A site database, filled once for the whole run.
class Site {
 public:
  // `order_index`: keep the schema's index matching the list's ORDER BY;
  // without it the site shows what the index changes.
  // `accounts`: how many are stored (ids 1..accounts).
  Site(Engine engine, bool order_index, int accounts) : db_(engine) {
    conn_.Open(db_.url());
    data::CreateSiteSchema(conn_);
    if (!order_index) conn_.Execute("drop index ywusers_list_order");
    Fill(accounts);
    // Measured as a database in use: on PostgreSQL the freshly loaded rows
    // are vacuumed and analysed first, or the first reads would pay for it.
    if (engine == Engine::kPostgres) conn_.Execute("vacuum analyze");
  }
  ~Site() { conn_.Close(); }
  data::Connection& conn() { return conn_; }
  const std::string& url() const { return db_.url(); }

 private:
  void Fill(int accounts) {
    // Shaped like a stored hash, so rows are as wide as real ones.
    const std::string password =
        "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
        "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
    data::Transaction tx(conn_);
    const std::string branch =
        "insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)";
    for (int b = 1; b <= kBranches; ++b) {
      conn_.Execute(branch, {Value(b), Value("部门" + std::to_string(b)), Value(b % 7)});
    }
    const std::string account =
        "insert into ywusers (user_id, user_name, user_password, user_power, "
        "user_branch, user_order, true_name, email, ophone, mphone, fphone, \"QQ\", \"MSN\") "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    for (int i = 1; i <= accounts; ++i) {
      const std::string n = std::to_string(i);
      // Few distinct orders and branches: many ties for the id to break.
      conn_.Execute(
          account,
          {Value(i), Value("user" + n), Value(password), Value(i % 5 == 0 ? 9 : 7),
           Value(i % (kBranches + 1)), i % 50 == 0 ? Value::Null() : Value(i % 100),
           Value("管理员" + n), Value("user" + n + "@example.cn"), Value("010-6" + n),
           Value("139" + n), Value("020-8" + n), Value("10" + n), Value("u" + n + "@msn")});
    }
    bench::FollowExplicitKeys(conn_, "ywusers", "user_id");
    tx.Commit();
  }

  bench::BenchDatabase db_;
  data::Connection conn_;
};

// Each engine's sites, made when a benchmark first needs them.
Site& TheSite(Engine engine, bool order_index = false, int accounts = kAccounts) {
  static std::map<std::tuple<Engine, bool, int>, std::unique_ptr<Site>> sites;
  std::unique_ptr<Site>& site = sites[{engine, order_index, accounts}];
  if (!site) site = std::make_unique<Site>(engine, order_index, accounts);
  return *site;
}

struct Page {
  explicit Page(Site& site) : scope{site.conn(), inputs, state, ""} {}
  BenchInputs inputs;
  PageState state;
  PageScope scope;
};

void BM_AdminList(benchmark::State& st, Engine engine, int16_t page, bool order_index) {
  Page p(TheSite(engine, order_index));
  size_t bytes = 0;
  for (auto _ : st) {
    p.state.CurrentPage = page;
    std::string out = AdminList(p.scope);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  st.counters["page"] = p.state.CurrentPage;
  st.counters["bytes"] = static_cast<double>(bytes);
}

// Reads every column of every row of `sql`, forward only.
void ReadAll(benchmark::State& st, Engine engine, std::string_view sql) {
  Site& site = TheSite(engine);  // filled before the timing starts
  int64_t rows = 0;
  for (auto _ : st) {
    rows = 0;
    data::Recordset rs = site.conn().Query(sql);
    const int fields = rs.FieldCount();
    for (; !rs.Eof(); rs.MoveNext()) {
      for (int i = 0; i < fields; ++i) benchmark::DoNotOptimize(&rs.Field(i));
      ++rows;
    }
    rs.Close();
  }
  st.counters["rows"] = static_cast<double>(rows);
}

// The floor: one SELECT of every account, every column read.
void BM_FloorSelectAllAccounts(benchmark::State& st, Engine engine) {
  ReadAll(st, engine, "select * from ywusers");
}

// For comparison: the list's own ordered join, read whole in one pass.
void BM_ListQueryReadWhole(benchmark::State& st, Engine engine) {
  ReadAll(st, engine,
          "select ywusers.*,branch.branch_name from ywusers left join branch on "
          "ywusers.user_branch=branch.branch_id order by ywusers.user_order "
          "desc,ywusers.user_branch,ywusers.user_id");
}

// The floor of one page of the list: the count, then the page's 20 rows
// through the list's index (ywusers_list_order), each field escaped into
// the page as the list writes it.
void BM_FloorPageRead(benchmark::State& st, Engine engine, bool last_page) {
  Site& site = TheSite(engine, true);
  const std::string page =
      "select ywusers.* from ywusers order by ywusers.user_order desc,ywusers.user_branch,"
      "ywusers.user_id limit ? offset ?";
  size_t bytes = 0;
  for (auto _ : st) {
    data::Recordset count = site.conn().Query("select count(*) from ywusers");
    const int64_t rows = count.Field(0).integer();
    count.Close();
    const int64_t offset = last_page ? (rows - 1) / kAdminPageSize * kAdminPageSize : 0;
    data::Recordset rs = site.conn().Query(page, {Value(kAdminPageSize), Value(offset)});
    std::string out;
    const int fields = rs.FieldCount();
    for (; !rs.Eof(); rs.MoveNext()) {
      for (int i = 0; i < fields; ++i) AppendHtmlEscaped(out, rs.Field(i).ToText());
    }
    rs.Close();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}

// One whole `quillmark call adminset` process (start, module, connection,
// the list, exit) on a site of `accounts` accounts that keeps the list's
// index, as the schema makes it. The command sits beside this program.
void BM_CallAdminset(benchmark::State& st, Engine engine, int accounts, int page) {
  Site& site = TheSite(engine, true, accounts);
  const std::filesystem::path command =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillmark";
  if (!std::filesystem::exists(command)) {
    st.SkipWithError("build the quillmark command (target quillmark_cli) beside this program");
    return;
  }
  std::vector<std::string> args = {command.string(),
                                   "call",
                                   "adminset",
                                   "--db",
                                   site.url(),
                                   "--query",
                                   "page=" + std::to_string(page)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : st) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      st.SkipWithError("quillmark call adminset failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  st.counters["accounts"] = accounts;
}

void BM_AdminCreateBatch1000(benchmark::State& st, Engine engine) {
  // Room for the batch below the largest account id, 32767: the batch
  // brings the table to the list's 32,000 accounts.
  constexpr int kBefore = kAccounts - kBatch;
  Site& site = TheSite(engine, false, kBefore);
  Page p(site);
  const std::string cleanup = "delete from ywusers where user_id > ?";
  std::string names;
  for (int i = 0; i < kBatch; ++i) {
    if (i > 0) names += (i % 2 == 0) ? "\r\n" : "|";
    names += "new admin " + std::to_string(i);
  }
  p.inputs.request = {{"S1", names}, {"T1", "123456"}, {"branch", "3"}, {"power", "7"}};
  for (auto _ : st) {
    std::string out = AdminCreate(p.scope);
    benchmark::DoNotOptimize(out);
    st.PauseTiming();
    site.conn().Execute(cleanup, {Value(kBefore)});
    // Account ids are never reused and end at 32767: the next batch takes
    // the same ids again, as on the first run.
    bench::FollowExplicitKeys(site.conn(), "ywusers", "user_id");
    st.ResumeTiming();
  }
  st.counters["names"] = kBatch;
}

void RegisterAll(Engine engine) {
  const std::string p = bench::NamePrefix(engine);
  auto ms = [](benchmark::internal::Benchmark* b) { return b->Unit(benchmark::kMillisecond); };
  ms(benchmark::RegisterBenchmark((p + "BM_FloorSelectAllAccounts").c_str(),
                                  BM_FloorSelectAllAccounts, engine));
  ms(benchmark::RegisterBenchmark((p + "BM_ListQueryReadWhole").c_str(), BM_ListQueryReadWhole,
                                  engine));
  const struct {
    const char* name;
    int16_t page;
    bool order_index;
  } lists[] = {{"first_page", 1, false},
               {"last_page", 32767, false},
               {"first_page_order_index", 1, true},
               {"last_page_order_index", 32767, true}};
  for (const auto& l : lists) {
    ms(benchmark::RegisterBenchmark((p + "BM_AdminList/" + l.name).c_str(), BM_AdminList, engine,
                                    l.page, l.order_index));
  }
  for (const bool last : {false, true}) {
    ms(benchmark::RegisterBenchmark(
        (p + "BM_FloorPageRead/" + (last ? "last_page" : "first_page")).c_str(), BM_FloorPageRead,
        engine, last));
  }
  const struct {
    const char* name;
    int accounts;
    int page;
  } calls[] = {{"accounts_1000/first_page", 1000, 1},
               {"accounts_32000/first_page", kAccounts, 1},
               {"accounts_32000/last_page", kAccounts, 32767}};
  for (const auto& c : calls) {
    ms(benchmark::RegisterBenchmark((p + "BM_CallAdminset/" + c.name).c_str(), BM_CallAdminset,
                                    engine, c.accounts, c.page))
        ->UseRealTime();
  }
  ms(benchmark::RegisterBenchmark((p + "BM_AdminCreateBatch1000").c_str(),
                                  BM_AdminCreateBatch1000, engine))
      ->Iterations(5);
}

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  return quillmark::bench::RunBenchmarks(argc, argv, quillmark::RegisterAll);
}
