#include "bench_database.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "data/recordset.h"
#include "data/sql_text.h"

namespace quillmark::bench {

namespace {

std::string PostgresServer() {
  const char* url = std::getenv("QUILLMARK_BENCH_PG_URL");
  return url != nullptr ? url : "";
}

// `url` (a postgresql:// URI) naming the database `name` instead.
std::string WithDatabase(std::string_view url, std::string_view name) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    throw std::runtime_error("QUILLMARK_BENCH_PG_URL must be a postgresql:// URI");
  }
  const size_t path = url.find_first_of("/?#", scheme + 3);
  std::string out(url.substr(0, path == std::string_view::npos ? url.size() : path));
  out += '/';
  out += name;
  if (path != std::string_view::npos) {
    const size_t rest = url[path] == '/' ? url.find_first_of("?#", path) : path;
    if (rest != std::string_view::npos) out += url.substr(rest);
  }
  return out;
}

}  // namespace

std::vector<Engine> BenchEngines() {
  std::vector<Engine> engines = {Engine::kSqlite};
  if (!PostgresServer().empty()) engines.push_back(Engine::kPostgres);
  return engines;
}

std::string NamePrefix(Engine engine) { return engine == Engine::kPostgres ? "pg/" : ""; }

BenchDatabase::BenchDatabase(Engine engine) {
  if (engine == Engine::kSqlite) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "quillmark-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    url_ = "sqlite:" + (dir_ / "site.db").string();
    return;
  }
  std::random_device device;
  char name[40];
  std::snprintf(name, sizeof name, "quillmark_bench_%08x%08x", device(), device());
  data::Connection admin;
  admin.Open(PostgresServer());
  admin.Execute("CREATE DATABASE " + data::QuoteIdentifier(name));
  pg_database_ = name;
  url_ = WithDatabase(PostgresServer(), name);
}

BenchDatabase::~BenchDatabase() {
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  if (pg_database_.empty()) return;
  try {
    data::Connection admin;
    admin.Open(PostgresServer());
    admin.Execute("DROP DATABASE IF EXISTS " + data::QuoteIdentifier(pg_database_) +
                  " WITH (FORCE)");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not drop the benchmark database %s: %s\n",
                 pg_database_.c_str(), e.what());
  }
}

void FollowExplicitKeys(data::Connection& conn, std::string_view table,
                        std::string_view key_column) {
  if (conn.driver().Engine() != "postgresql") return;
  const std::string t = data::QuoteIdentifier(table);
  const std::string k = data::QuoteIdentifier(key_column);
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
