// The administrator list and the batch creation over 32,000 accounts, each
// beside the floor any implementation pays: one SELECT of every account.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "admin/admin_create.h"
#include "admin/admin_list.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "data/schema.h"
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

// A site database in a temporary folder, filled once for the whole run.
class Site {
 public:
  // `order_index`: add an index matching the list's ORDER BY, which the
  // schema does not have, to show what it would change.
  explicit Site(bool order_index) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "quillmark-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    conn_.Open("sqlite:" + (dir_ / "site.db").string());
    data::CreateSiteSchema(conn_);
    if (order_index) {
      conn_.Execute(
          "create index ywusers_list_order on ywusers (user_order desc, user_branch, user_id)");
    }
    Fill();
  }
  ~Site() {
    conn_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  data::Connection& conn() { return conn_; }

 private:
  void Fill() {
    // Shaped like a stored hash, so rows are as wide as real ones.
    const std::string password =
        "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
        "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
    data::Transaction tx(conn_);
    for (int b = 1; b <= kBranches; ++b) {
      conn_.Execute("insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)",
                    {Value(b), Value("部门" + std::to_string(b)), Value(b % 7)});
    }
    for (int i = 1; i <= kAccounts; ++i) {
      const std::string n = std::to_string(i);
      // Few distinct orders and branches: many ties for the id to break.
      conn_.Execute(
          "insert into ywusers (user_id, user_name, user_password, user_power, "
          "user_branch, user_order, true_name, email, ophone, mphone, fphone, QQ, MSN) "
          "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {Value(i), Value("user" + n), Value(password), Value(i % 5 == 0 ? 9 : 7),
           Value(i % (kBranches + 1)), i % 50 == 0 ? Value::Null() : Value(i % 100),
           Value("管理员" + n), Value("user" + n + "@example.cn"), Value("010-6" + n),
           Value("139" + n), Value("020-8" + n), Value("10" + n), Value("u" + n + "@msn")});
    }
    tx.Commit();
  }

  std::filesystem::path dir_;
  data::Connection conn_;
};

Site& TheSite() {
  static Site site(false);
  return site;
}

Site& TheIndexedSite() {
  static Site site(true);
  return site;
}

struct Page {
  explicit Page(Site& site) : scope{site.conn(), inputs, state, ""} {}
  BenchInputs inputs;
  PageState state;
  PageScope scope;
};

void BM_AdminList(benchmark::State& st, int16_t page, bool order_index) {
  Page p(order_index ? TheIndexedSite() : TheSite());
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
void ReadAll(benchmark::State& st, std::string_view sql) {
  int64_t rows = 0;
  for (auto _ : st) {
    rows = 0;
    data::Recordset rs = TheSite().conn().Query(sql);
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
void BM_FloorSelectAllAccounts(benchmark::State& st) {
  ReadAll(st, "select * from ywusers");
}

// For comparison: the list's own ordered join, read whole in one pass.
void BM_ListQueryReadWhole(benchmark::State& st) {
  ReadAll(st,
          "select ywusers.*,branch.branch_name from ywusers left join branch on "
          "ywusers.user_branch=branch.branch_id order by ywusers.user_order "
          "desc,ywusers.user_branch,ywusers.user_id");
}

void BM_AdminCreateBatch1000(benchmark::State& st) {
  Page p(TheSite());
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
    TheSite().conn().Execute("delete from ywusers where user_id > ?", {Value(kAccounts)});
    st.ResumeTiming();
  }
  st.counters["names"] = kBatch;
}

BENCHMARK(BM_FloorSelectAllAccounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListQueryReadWhole)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdminList, first_page, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdminList, last_page, 32767, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdminList, first_page_order_index, 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdminList, last_page_order_index, 32767, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdminCreateBatch1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quillmark

BENCHMARK_MAIN();
