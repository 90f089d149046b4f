// The category page over forests of 1,000, 10,000 and 32,000 categories,
// each operation beside the floor any implementation pays: one SELECT of
// every jwclass row reading every column. On SQLite, and again ("pg/…") on
// PostgreSQL when QUILLMARK_BENCH_PG_URL names a server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "category/category_page.h"
#include "bench_database.h"
#include "category/class_path_rebuild.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "data/schema.h"
#include "page/page_state.h"
#include "quillmark/object_context.h"

namespace quillmark {
namespace {

class BenchInputs : public PageInputs {
 public:
  Value Request(std::string_view key) const override {
    auto it = request.find(key);
    return it == request.end() ? Value() : Value(it->second);
  }
  Value Session(std::string_view) const override { return Value(); }
  std::map<std::string, std::string, std::less<>> request;
};

struct Category {
  int id;
  int parent;
  int order;
};

using bench::Engine;

// A forest in a temporary database, built once per size for the run:
// a few dozen top-level categories, random subtrees below them (mixed
// depths, the deepest well past 19 levels), four chains of 30 levels, some
// orphans whose parent id names no row, three articles per category, and
// paths rebuilt as a live site has them.
class Site {
 public:
  Site(Engine engine, int n) : n_(n), db_(engine) {
    conn_.Open(db_.url());
    data::CreateSiteSchema(conn_);
    insert_ =
        "insert into jwclass(class_id,class_name,class_order,isshow,canadd,branch_id,parent_id)"
        " values(?,?,?,?,?,?,?)";
    Fill();
    Rebuild();
    ChooseTargets();
    // PostgreSQL: measured as a database in use, its loaded rows vacuumed
    // and analysed, or the first reads would pay for it.
    if (engine == Engine::kPostgres) conn_.Execute("vacuum analyze");
  }
  ~Site() { conn_.Close(); }
  data::Connection& conn() { return conn_; }

  // A category with a subtree of about 50 and two parents to move it between.
  int moved = 0;
  int parent_a = 0;
  int parent_b = 0;
  // A category with a subtree of about 10, deleted and put back.
  int deleted = 0;
  Category deleted_row{};
  std::vector<int64_t> deleted_articles;

  // Every measurement starts from the same place: the write-ahead log
  // folded into the database file.
  void Settle() {
    if (conn_.driver().Engine() != "sqlite") return;
    data::Recordset rs = conn_.Query("PRAGMA wal_checkpoint(TRUNCATE)");
    rs.Close();
  }

  void Rebuild() {
    data::Transaction tx(conn_);
    ClassPathRebuild(conn_);
    tx.Commit();
  }

 private:
  void Fill() {
    std::mt19937 rng(42);
    const int top = std::max(10, n_ / 200);
    const int chain_start = top + 1;
    const int chain_end = top + 4 * 30;
    const int orphans = std::max(5, n_ / 500);
    for (int id = 1; id <= n_; ++id) {
      int parent = 0;
      if (id <= top) {
        parent = 0;
      } else if (id <= chain_end) {
        // Four chains of 30, each hanging from a top-level category.
        const int k = (id - chain_start) % 30;
        parent = k == 0 ? static_cast<int>(rng() % top) + 1 : id - 1;
      } else if (id % (n_ / orphans) == 0) {
        parent = 32767 - static_cast<int>(rng() % 100);  // no such category
      } else {
        parent = static_cast<int>(rng() % static_cast<unsigned>(id - 1)) + 1;
      }
      rows_.push_back({id, parent, static_cast<int>(rng() % 10)});
    }
    data::Transaction tx(conn_);
    const std::string branch =
        "insert into branch(branch_id,branch_name,branch_order) values(?,?,?)";
    for (int b = 1; b <= 10; ++b) {
      conn_.Execute(branch, {Value(b), Value("部门" + std::to_string(b)), Value(b % 4)});
    }
    for (const Category& c : rows_) Insert(c);
    conn_.Execute(
        "with recursive a(i) as (select 0 union all select i+1 from a where i<" +
        std::to_string(3 * n_ - 1) + ") insert into article(class_id,title) select i/3+1,'t' from a");
    bench::FollowExplicitKeys(conn_, "jwclass", "class_id");
    tx.Commit();
  }

  void ChooseTargets() {
    // Subtree sizes from the stored descendant lists.
    std::vector<int> size(static_cast<size_t>(n_) + 1, 0);
    data::Recordset rs = conn_.Query("select class_id,class_child from jwclass");
    for (; !rs.Eof(); rs.MoveNext()) {
      const std::string& child = rs.Field(1).text();
      size[static_cast<size_t>(rs.Field(0).integer())] =
          static_cast<int>(std::count(child.begin(), child.end(), ',')) + 1;
    }
    rs.Close();
    auto closest = [&](int want, int skip_below) {
      int best = 0;
      for (int id = skip_below; id <= n_; ++id) {
        if (rows_[static_cast<size_t>(id - 1)].parent > n_) continue;  // an orphan
        if (best == 0 || std::abs(size[static_cast<size_t>(id)] - want) <
                             std::abs(size[static_cast<size_t>(best)] - want)) {
          best = id;
        }
      }
      return best;
    };
    const int top = std::max(10, n_ / 200);
    moved = closest(50, top + 121);
    parent_a = rows_[static_cast<size_t>(moved - 1)].parent;
    parent_b = parent_a == 1 ? 2 : 1;
    // Not inside the moved subtree: a category far from it.
    deleted = closest(10, n_ / 2);
    deleted_row = rows_[static_cast<size_t>(deleted - 1)];
    data::Recordset arts = conn_.Query("select article_id from article where class_id=" +
                                       std::to_string(deleted));
    for (; !arts.Eof(); arts.MoveNext()) deleted_articles.push_back(arts.Field(0).integer());
  }

 public:
  void Insert(const Category& c) {
    conn_.Execute(
        insert_,
        {Value(c.id), Value("栏目" + std::to_string(c.id)), Value(c.order), Value(1),
         Value(c.id % 2), Value(c.id % 11), Value(c.parent)});
  }

 private:
  int n_;
  bench::BenchDatabase db_;
  data::Connection conn_;
  std::string insert_;
  std::vector<Category> rows_;
};

Site& SiteOf(Engine engine, int n) {
  static std::map<std::pair<Engine, int>, std::unique_ptr<Site>> sites;
  auto& site = sites[{engine, n}];
  if (!site) site = std::make_unique<Site>(engine, n);
  site->Settle();
  return *site;
}

// One page call as the component makes it: fresh state, the site's name,
// the connection of the call.
std::string RunPage(data::Connection& conn, const BenchInputs& inputs, std::string_view act,
                    int16_t id) {
  PageState state;
  state.DWNAME = "本单位";
  state.CurrentId = id;
  PageScope scope{conn, inputs, state, {}};
  return RunClassSet(scope, act);
}

// The machine's speed drifts while a run goes on, so each operation also
// times one floor read per iteration (outside the measured time) and
// reports its own time as a multiple of that: x_floor.
class FloorRatio {
 public:
  explicit FloorRatio(Site& site) : site_(site) {}
  void Op(const std::function<void()>& op) {
    auto start = Clock::now();
    op();
    op_ += Clock::now() - start;
  }
  void Floor(benchmark::State& state) {
    state.PauseTiming();
    auto start = Clock::now();
    benchmark::DoNotOptimize(bench::ReadEveryRow(site_.conn(), "jwclass"));
    floor_ += Clock::now() - start;
    state.ResumeTiming();
  }
  void Report(benchmark::State& state) const {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = Ms(floor_) / iterations;
    state.counters["x_floor"] = Ms(op_) / Ms(floor_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }
  Site& site_;
  Clock::duration op_{};
  Clock::duration floor_{};
};

void BM_Floor(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bench::ReadEveryRow(site.conn(), "jwclass"));
}

void BM_DefaultPage(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine, static_cast<int>(state.range(0)));
  FloorRatio ratio(site);
  BenchInputs inputs;
  size_t bytes = 0;
  for (auto _ : state) {
    ratio.Op([&] { bytes = RunPage(site.conn(), inputs, "", 0).size(); });
    ratio.Floor(state);
  }
  state.counters["fragment_bytes"] = static_cast<double>(bytes);
  ratio.Report(state);
}

void BM_EditForm(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine, static_cast<int>(state.range(0)));
  FloorRatio ratio(site);
  BenchInputs inputs;
  for (auto _ : state) {
    ratio.Op([&] {
      benchmark::DoNotOptimize(
          RunPage(site.conn(), inputs, "edit", static_cast<int16_t>(site.moved)));
    });
    ratio.Floor(state);
  }
  ratio.Report(state);
}

void BM_SaveMove(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine, static_cast<int>(state.range(0)));
  FloorRatio ratio(site);
  BenchInputs inputs;
  inputs.request = {{"T1", "移动的栏目"}, {"T2", "5"}, {"C1", "ON"}, {"branch", "1"}};
  bool to_b = true;
  for (auto _ : state) {
    inputs.request["parent_id"] = std::to_string(to_b ? site.parent_b : site.parent_a);
    ratio.Op([&] {
      benchmark::DoNotOptimize(
          RunPage(site.conn(), inputs, "save", static_cast<int16_t>(site.moved)));
    });
    to_b = !to_b;
    ratio.Floor(state);
  }
  ratio.Report(state);
  // Leave it where it was for the benchmarks that follow.
  if (!to_b) {
    inputs.request["parent_id"] = std::to_string(site.parent_a);
    RunPage(site.conn(), inputs, "save", static_cast<int16_t>(site.moved));
  }
}

void BM_Delete(benchmark::State& state, Engine engine) {
  Site& site = SiteOf(engine, static_cast<int>(state.range(0)));
  FloorRatio ratio(site);
  BenchInputs inputs;
  for (auto _ : state) {
    ratio.Op([&] {
      benchmark::DoNotOptimize(
          RunPage(site.conn(), inputs, "del", static_cast<int16_t>(site.deleted)));
    });
    state.PauseTiming();
    {
      data::Transaction tx(site.conn());
      site.Insert(site.deleted_row);
      const std::string put_back = "update article set class_id=? where article_id=?";
      for (int64_t article : site.deleted_articles) {
        site.conn().Execute(put_back, {Value(site.deleted), Value(article)});
      }
      ClassPathRebuild(site.conn());
      tx.Commit();
    }
    state.ResumeTiming();
    ratio.Floor(state);
  }
  ratio.Report(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(32000)->Unit(benchmark::kMillisecond);
}

void RegisterAll(Engine engine) {
  const std::string p = bench::NamePrefix(engine);
  const std::pair<const char*, void (*)(benchmark::State&, Engine)> benchmarks[] = {
      {"BM_Floor", BM_Floor},       {"BM_DefaultPage", BM_DefaultPage},
      {"BM_EditForm", BM_EditForm}, {"BM_SaveMove", BM_SaveMove},
      {"BM_Delete", BM_Delete},
  };
  for (const auto& [name, run] : benchmarks) {
    benchmark::RegisterBenchmark((p + name).c_str(), run, engine)->Apply(Sizes);
  }
}

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  return quillmark::bench::RunBenchmarks(argc, argv, quillmark::RegisterAll);
}
