// What the benchmark programs share: the engines of a run, an empty
// database on each (a SQLite file, or a database created on the PostgreSQL
// server that QUILLMARK_BENCH_PG_URL names; removed at the end), keys after
// a bulk load, and main.
#ifndef QUILLMARK_BENCH_SUPPORT_BENCH_DATABASE_H_
#define QUILLMARK_BENCH_SUPPORT_BENCH_DATABASE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "testing/scratch_database.h"

namespace quillmark::bench {

enum class Engine { kSqlite, kPostgres };

// The engines to run on: SQLite, and PostgreSQL when QUILLMARK_BENCH_PG_URL
// is set.
std::vector<Engine> BenchEngines();
// What a benchmark's name starts with on the engine: "" or "pg/".
std::string NamePrefix(Engine engine);

// An empty database on the engine, for one run.
class BenchDatabase : public testing::ScratchDatabase {
 public:
  explicit BenchDatabase(Engine engine);
};

// After rows were loaded with explicit keys, or the last ones deleted: the
// key the database assigns next follows the largest one stored. PostgreSQL's
// identity columns do not look at the stored keys, and SQLite's AUTOINCREMENT
// remembers deleted ones.
void FollowExplicitKeys(data::Connection& conn, std::string_view table,
                        std::string_view key_column);

// The floor several programs measure against: `select * from TABLE`, every
// row stepped through and every column read. Returns the bytes read, for
// DoNotOptimize.
size_t ReadEveryRow(data::Connection& conn, std::string_view table);

// A benchmark program's main: registers its benchmarks once per engine
// (RegisterAll), then runs what the command line selects.
int RunBenchmarks(int argc, char** argv, void (*register_all)(Engine engine));

}  // namespace quillmark::bench

#endif  // QUILLMARK_BENCH_SUPPORT_BENCH_DATABASE_H_
