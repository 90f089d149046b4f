// The site check over a site of 32,000 categories, beside the bare read of
// the category table measured in the same run: one select of every jwclass
// row, stepped through with every column read. On SQLite, and again
// ("pg/…") on PostgreSQL when QUILLMARK_BENCH_PG_URL names a server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench_database.h"
#include "category/class_path_rebuild.h"
#include "data/connection.h"
#include "data/schema.h"
#include "tools/site_check.h"

namespace quillmark {
namespace {

using bench::Engine;

constexpr int kCategories = 32000;
constexpr int kAccounts = 500;
constexpr int kDepartments = 20;
constexpr int kArticlesPerCategory = 3;

// A site as one in use looks: a forest with mixed depths (half the
// categories hang from one of the 50 made just before them, so chains run
// deep), every department used, accounts with orders, three articles per
// category, the paths rebuilt; and no findings, so the check reads
// everything and reports nothing.
class Site {
 public:
  explicit Site(Engine engine) : db_(engine) {
    conn_.Open(db_.url());
    data::CreateSiteSchema(conn_);
    Fill();
    if (engine == Engine::kPostgres) conn_.Execute("vacuum analyze");
  }
  data::Connection& conn() { return conn_; }

 private:
  void Fill() {
    std::mt19937 rng(7);
    data::Transaction tx(conn_);
    for (int b = 1; b <= kDepartments; ++b) {
      conn_.Execute("insert into branch(branch_id,branch_name,branch_order) values(?,?,?)",
                    {Value(b), Value("部门" + std::to_string(b)), Value(b)});
    }
    const std::string insert =
        "insert into jwclass(class_id,class_name,class_order,isshow,canadd,branch_id,parent_id)"
        " values(?,?,?,?,?,?,?)";
    for (int id = 1; id <= kCategories; ++id) {
      int parent = 0;
      if (id > 100) {
        const auto back = static_cast<int>(rng() % 50) + 1;
        parent = rng() % 2 == 0 ? id - back : static_cast<int>(rng() % (id - 1)) + 1;
      }
      conn_.Execute(insert, {Value(id), Value("栏目" + std::to_string(id)),
                             Value(static_cast<int>(rng() % 10)), Value(1), Value(id % 2),
                             Value(id % kDepartments + 1), Value(parent)});
    }
    for (int id = 1; id <= kAccounts; ++id) {
      conn_.Execute(
          "insert into ywusers(user_id,user_name,user_power,user_branch,user_order)"
          " values(?,?,?,?,?)",
          {Value(id), Value("编辑" + std::to_string(id)), Value(id == 1 ? 9 : 1),
           Value(id % kDepartments + 1), Value(id % 7)});
    }
    conn_.Execute("with recursive a(i) as (select 0 union all select i+1 from a where i<" +
                  std::to_string(kArticlesPerCategory * kCategories - 1) +
                  ") insert into article(class_id,title) select i/" +
                  std::to_string(kArticlesPerCategory) + "+1,'t' from a");
    ClassPathRebuild(conn_);
    tx.Commit();
  }

  bench::BenchDatabase db_;
  data::Connection conn_;
};

Site& SiteOf(Engine engine) {
  static std::map<Engine, std::unique_ptr<Site>> sites;
  auto& site = sites[engine];
  if (!site) site = std::make_unique<Site>(engine);
  return *site;
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_BareRead(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine);
  for (auto _ : state) benchmark::DoNotOptimize(bench::ReadEveryRow(site.conn(), "jwclass"));
}

// The check, with one bare read per iteration timed beside it (outside the
// measured time), so the ratio holds however the machine's speed drifts.
void BM_Check(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine);
  Clock::duration check{};
  Clock::duration bare{};
  bool clean = true;
  for (auto _ : state) {
    auto start = Clock::now();
    clean = tools::CheckSite(site.conn()).Clean() && clean;
    check += Clock::now() - start;
    state.PauseTiming();
    start = Clock::now();
    benchmark::DoNotOptimize(bench::ReadEveryRow(site.conn(), "jwclass"));
    bare += Clock::now() - start;
    state.ResumeTiming();
  }
  if (!clean) state.SkipWithError("the benchmark's site has findings");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = Ms(bare) / iterations;
  state.counters["x_bare"] = Ms(check) / Ms(bare);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void RegisterAll(Engine engine) {
  const std::string p = bench::NamePrefix(engine);
  benchmark::RegisterBenchmark((p + "BM_BareRead/32000").c_str(), BM_BareRead, engine)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((p + "BM_Check/32000").c_str(), BM_Check, engine)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  return quillmark::bench::RunBenchmarks(argc, argv, quillmark::RegisterAll);
}
