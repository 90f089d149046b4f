// Throwaway databases, shared by the tests and the benchmarks, so nothing
// here uses GoogleTest: a SQLite file in a temporary folder, or a database
// created on a PostgreSQL server for one fixture or run and dropped at its
// end.
#ifndef QUILLMARK_TESTS_TESTING_SCRATCH_DATABASE_H_
#define QUILLMARK_TESTS_TESTING_SCRATCH_DATABASE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::testing {

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The environment variable's value, such as the server URL that
// QUILLMARK_TEST_PG_URL or QUILLMARK_BENCH_PG_URL names; "" if unset.
std::string EnvOrEmpty(const char* name);

// `url` (a "postgresql://…" URI) naming the database `database` instead;
// its query and fragment are kept. Throws std::invalid_argument for a URL
// without "://".
std::string WithDatabase(std::string_view url, std::string_view database);

// An empty database, without tables. With `server_url` "" it is a SQLite
// file in a temporary folder; else it is created on that PostgreSQL server
// and named `name_prefix` and random hex digits. The constructor throws
// DatabaseError when the server refuses.
class ScratchDatabase {
 public:
  ScratchDatabase(std::string_view server_url, std::string_view name_prefix);
  // Drops the database; a failure is reported on stderr.
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& url() const { return url_; }
  bool on_postgres() const { return !server_url_.empty(); }

  // Drops the PostgreSQL database now, closing by force what is still
  // connected to it (a process a test started, say). Once only: a later
  // call, and any call on SQLite, does nothing. Throws DatabaseError.
  void Drop();

 private:
  std::optional<TempDir> dir_;  // SQLite only
  std::string server_url_;
  std::string url_;
  std::string pg_database_;  // created on the server; "" once dropped
};

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TESTING_SCRATCH_DATABASE_H_
