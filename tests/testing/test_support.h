// Shared test fixtures: a temporary site database, a request context, and
// running the built `quillmark` command.
#ifndef QUILLMARK_TESTS_TESTING_TEST_SUPPORT_H_
#define QUILLMARK_TESTS_TESTING_TEST_SUPPORT_H_

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/connection.h"
#include "quillmark/object_context.h"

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

// A temporary site database with the schema created and no rows, and an
// open connection to it for arranging and checking rows.
class TestDatabase {
 public:
  explicit TestDatabase(bool with_schema = true);
  const std::string& url() const { return url_; }
  data::Connection& conn() { return conn_; }
  // Runs a statement on the test's own connection.
  void Exec(const std::string& sql);
  // The first column of the first row as text ("" for null or no row).
  std::string Scalar(const std::string& sql);

 private:
  TempDir dir_;
  std::string url_;
  data::Connection conn_;
};

// Makes a request current on this thread for the scope: query string and
// form values, session values, and a response that collects the output.
class RequestScope {
 public:
  RequestScope(FormPairs query = {}, FormPairs form = {}, FormPairs session = {});
  const std::string& output() const { return response_->output(); }

 private:
  std::shared_ptr<BufferResponse> response_;
  ScopedObjectContext scope_;
};

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The folder that holds the built binaries ($QUILLMARK_TEST_BIN, set by
// CTest; else the test program's own folder).
std::filesystem::path BinDir();

// Runs bin/quillmark with the arguments and extra environment variables,
// stdin closed.
CommandResult RunQuillmark(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {});

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TESTING_TEST_SUPPORT_H_
