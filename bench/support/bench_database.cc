#include "bench_database.h"

#include <benchmark/benchmark.h>

#include "data/recordset.h"
#include "data/sql_text.h"

namespace quillmark::bench {

namespace {

std::string PostgresServer() { return testing::EnvOrEmpty("QUILLMARK_BENCH_PG_URL"); }

}  // namespace

std::vector<Engine> BenchEngines() {
  std::vector<Engine> engines = {Engine::kSqlite};
  if (!PostgresServer().empty()) engines.push_back(Engine::kPostgres);
  return engines;
}

std::string NamePrefix(Engine engine) { return engine == Engine::kPostgres ? "pg/" : ""; }

BenchDatabase::BenchDatabase(Engine engine)
    : ScratchDatabase(engine == Engine::kPostgres ? PostgresServer() : "", "quillmark_bench_") {}

size_t ReadEveryRow(data::Connection& conn, std::string_view table) {
  data::Recordset rs = conn.Query("select * from " + data::QuoteIdentifier(table));
  size_t bytes = 0;
  for (; !rs.Eof(); rs.MoveNext()) {
    for (int i = 0; i < rs.FieldCount(); ++i) {
      const Value& v = rs.Field(i);
      bytes += v.IsText() ? v.text().size() : 8;
    }
  }
  return bytes;
}

void FollowExplicitKeys(data::Connection& conn, std::string_view table,
                        std::string_view key_column) {
  const std::string t = data::QuoteIdentifier(table);
  const std::string k = data::QuoteIdentifier(key_column);
  if (conn.driver().Engine() == "sqlite") {
    // AUTOINCREMENT remembers the largest key ever assigned, deleted or not.
    conn.Execute("update sqlite_sequence set seq = (select coalesce(max(" + k + "), 0) from " +
                     t + ") where name = ?",
                 {Value(std::string(table))});
    return;
  }
  conn.Query("select setval(pg_get_serial_sequence(?, ?), coalesce(max(" + k +
                 "), 0) + 1, false) from " + t,
             {Value(t), Value(std::string(key_column))});
}

int RunBenchmarks(int argc, char** argv, void (*register_all)(Engine engine)) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (Engine engine : BenchEngines()) register_all(engine);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quillmark::bench
