// Site databases for the benchmarks: a SQLite file in a temporary folder,
// or a database created for the run on the PostgreSQL server that
// QUILLMARK_BENCH_PG_URL names. Either is removed at the end.
#ifndef QUILLMARK_BENCH_SUPPORT_BENCH_DATABASE_H_
#define QUILLMARK_BENCH_SUPPORT_BENCH_DATABASE_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"

namespace quillmark::bench {

enum class Engine { kSqlite, kPostgres };

// The engines to run on: SQLite, and PostgreSQL when QUILLMARK_BENCH_PG_URL
// is set.
std::vector<Engine> BenchEngines();
// What a benchmark's name starts with on the engine: "" or "pg/".
std::string NamePrefix(Engine engine);

class BenchDatabase {
 public:
  explicit BenchDatabase(Engine engine);
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;
  const std::string& url() const { return url_; }

 private:
  std::filesystem::path dir_;
  std::string url_;
  std::string pg_database_;  // created on the server; dropped at the end
};

// After rows were loaded with explicit keys: the key the database assigns
// next follows the largest one stored, as on the embedded engine. Needed on
// PostgreSQL, whose identity columns do not look at the stored keys.
void FollowExplicitKeys(data::Connection& conn, std::string_view table,
                        std::string_view key_column);

// A benchmark program's main: registers its benchmarks once per engine
// (RegisterAll), then runs what the command line selects.
int RunBenchmarks(int argc, char** argv, void (*register_all)(Engine engine));

}  // namespace quillmark::bench

#endif  // QUILLMARK_BENCH_SUPPORT_BENCH_DATABASE_H_
