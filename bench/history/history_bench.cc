// Pages of a history of 1,000,000 entries, each beside the bare read of 50
// rows by the same index, timed in turns within one benchmark so that both
// see the same machine: the first page, a page 900,000 entries back, one
// object's page and one account's. On SQLite, and again ("pg/…") on
// PostgreSQL when QUILLMARK_BENCH_PG_URL names a server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "data/schema.h"
#include "history/history.h"
#include "history/history_query.h"

namespace quillmark {
namespace {

using bench::Engine;

constexpr int64_t kEntries = 1'000'000;
constexpr int64_t kRowsPerInsert = 1000;
constexpr size_t kPage = 50;
constexpr int kAccounts = 40;
constexpr int kObjectsPerKind = 5000;
constexpr const char* kKinds[] = {"category", "account", "department"};

// Entry i's fields: two entries a second, so times tie in pairs; accounts,
// kinds and objects cycling at different rates.
int64_t UserOf(int64_t i) { return i % kAccounts + 1; }
const char* KindOf(int64_t i) { return kKinds[i % 3]; }
int64_t ObjectOf(int64_t i) { return i % kObjectsPerKind + 1; }

class History {
 public:
  explicit History(Engine engine) : db_(engine) {
    conn_.Open(db_.url());
    data::CreateSiteSchema(conn_);
    data::UpdateSchema(conn_);
    // Loaded without the indexes, which are built once at the end as the
    // schema defines them.
    std::vector<std::string> indexes;
    for (data::Recordset rs = conn_.Query(
             engine == Engine::kPostgres
                 ? "select indexdef from pg_indexes where schemaname = current_schema() and "
                   "tablename = 'qm_history' and indexname <> 'qm_history_pkey'"
                 : "select sql from sqlite_schema where type = 'index' and "
                   "tbl_name = 'qm_history' and sql is not null");
         !rs.Eof(); rs.MoveNext()) {
      indexes.push_back(rs.Field(0).ToText());
    }
    for (const char* index : {"qm_history_object", "qm_history_kind", "qm_history_account",
                              "qm_history_account_name", "qm_history_time"}) {
      conn_.Execute(std::string("drop index ") + index);
    }
    Fill();
    for (const std::string& index : indexes) conn_.Execute(index);
    conn_.Execute(engine == Engine::kPostgres ? "vacuum analyze qm_history" : "analyze");
  }
  ~History() { conn_.Close(); }
  data::Connection& conn() { return conn_; }

 private:
  void Fill() {
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    std::string sql =
        "insert into qm_history (changed_at, user_id, user_name, client, page, action, "
        "object_kind, object_id, object_name, before_fields, after_fields, note, detail) values ";
    for (int64_t r = 0; r < kRowsPerInsert; ++r) {
      sql += r == 0 ? "" : ",";
      sql += "(?, ?, ?, '192.0.2.10', 'class', 'edit', ?, ?, ?, ?, ?, '', null)";
    }
    std::vector<Value> params;
    for (int64_t first = 0; first < kEntries; first += kRowsPerInsert) {
      params.clear();
      for (int64_t i = first; i < first + kRowsPerInsert; ++i) {
        const std::string object = std::to_string(ObjectOf(i));
        // As wide as a category's fields.
        const std::string fields = "{\"class_id\":" + object + ",\"class_name\":\"栏目" + object +
                                   "\",\"parent_id\":3,\"class_order\":" + std::to_string(i % 9) +
                                   ",\"isshow\":1,\"branch_id\":2,\"allow_child\":0}";
        params.emplace_back(history::StoredTime(start + std::chrono::seconds(i / 2)));
        params.emplace_back(UserOf(i));
        params.emplace_back("user" + std::to_string(UserOf(i)));
        params.emplace_back(KindOf(i));
        params.emplace_back(ObjectOf(i));
        params.emplace_back("栏目" + object);
        params.emplace_back(fields);
        params.emplace_back(fields);
      }
      data::Transaction transaction(conn_);
      conn_.Execute(sql, params);
      transaction.Commit();
    }
  }

  bench::BenchDatabase db_;
  data::Connection conn_;
};

History& TheHistory(Engine engine) {
  static std::map<Engine, std::unique_ptr<History>> histories;
  std::unique_ptr<History>& history = histories[engine];
  if (!history) history = std::make_unique<History>(engine);
  return *history;
}

constexpr std::string_view kColumns =
    "select entry_id, changed_at, user_id, user_name, client, page, action, object_kind, "
    "object_id, object_name, before_fields, after_fields, note, detail from qm_history";

// The bare read: `where` and the index's order, 50 rows, every column read.
size_t BareRead(data::Connection& conn, const std::string& where, std::span<const Value> params) {
  std::unique_ptr<data::Statement> rows = conn.driver().Prepare(
      std::string(kColumns) + where + " order by changed_at desc, entry_id desc limit 50", params);
  size_t count = 0;
  const int columns = static_cast<int>(rows->Columns().size());
  while (rows->Step()) {
    for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(rows->Column(c));
    ++count;
  }
  return count;
}

struct Case {
  std::string name;
  history::Filter filter;
  std::optional<int64_t> after;
  std::string bare_where;  // the bare read's condition on the same index
  std::vector<Value> bare_params;
};

// Times the page and the bare read in turns; the benchmark's time is the
// page's, the counters give the bare read's and their ratio.
void BM_HistoryPage(benchmark::State& st, Engine engine, const Case& c) {
  data::Connection& conn = TheHistory(engine).conn();
  using Clock = std::chrono::steady_clock;
  Clock::duration page_time{}, bare_time{};
  size_t shown = 0, bare_rows = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    history::EntryPage page = history::ReadEntries(conn, c.filter, kPage, c.after);
    const auto t1 = Clock::now();
    bare_rows = BareRead(conn, c.bare_where, c.bare_params);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(page);
    shown = page.entries.size();
    page_time += t1 - t0;
    bare_time += t2 - t1;
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double iterations = static_cast<double>(st.iterations());
  st.counters["bare_us"] =
      std::chrono::duration<double, std::micro>(bare_time).count() / iterations;
  st.counters["ratio"] = std::chrono::duration<double>(page_time).count() /
                         std::chrono::duration<double>(bare_time).count();
  st.counters["entries"] = static_cast<double>(shown);
  st.counters["bare_rows"] = static_cast<double>(bare_rows);
  st.counters["cores"] = std::thread::hardware_concurrency();
}

void RegisterAll(Engine engine) {
  const std::string p = bench::NamePrefix(engine);
  // The newest entries' values, for the object and account pages.
  const int64_t newest = kEntries - 1;
  std::vector<Case> cases;
  cases.push_back({"first_page", {}, std::nullopt, "", {}});
  // Ids run 1..kEntries in time order: this one is 900,000 entries back.
  cases.push_back({"deep_page", {}, kEntries - 900'000, "", {}});
  cases.push_back({"object_page",
                   {.object_kind = KindOf(newest), .object_id = ObjectOf(newest)},
                   std::nullopt,
                   " where object_kind = ? and object_id = ?",
                   {Value(KindOf(newest)), Value(ObjectOf(newest))}});
  cases.push_back({"account_page",
                   {.user_id = UserOf(newest)},
                   std::nullopt,
                   " where user_id = ?",
                   {Value(UserOf(newest))}});
  // By the name the entries were made under, through its own index.
  cases.push_back({"account_name_page",
                   {.account = "user" + std::to_string(UserOf(newest))},
                   std::nullopt,
                   " where user_name = ?",
                   {Value("user" + std::to_string(UserOf(newest)))}});
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((p + "BM_HistoryPage/" + c.name).c_str(), BM_HistoryPage, engine,
                                 c)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  return quillmark::bench::RunBenchmarks(argc, argv, quillmark::RegisterAll);
}
