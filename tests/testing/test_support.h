// Shared test fixtures: a temporary site database, a request context, and
// running the built `quillmark` command.
#ifndef QUILLMARK_TESTS_TESTING_TEST_SUPPORT_H_
#define QUILLMARK_TESTS_TESTING_TEST_SUPPORT_H_

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/connection.h"
#include "quillmark/object_context.h"
#include "testing/scratch_database.h"

namespace quillmark::testing {

// The engine the suites run on. CTest runs every test program twice: once
// with QUILLMARK_TEST_ENGINE=sqlite, once (tests named "pg.…") with
// QUILLMARK_TEST_ENGINE=postgresql and QUILLMARK_TEST_PG_URL naming a
// server. Run by hand, a program uses PostgreSQL when QUILLMARK_TEST_PG_URL
// is set. A "postgresql" run without a URL skips every test.
bool TestingOnPostgres();
// QUILLMARK_TEST_PG_URL, the server's URL (any database of it); "" if unset.
std::string PostgresServerUrl();

// A temporary site database with the schema created and no rows, and an
// open connection to it for arranging and checking rows: a ScratchDatabase
// on the engine of the run. A failure to drop it fails the test.
class TestDatabase {
 public:
  explicit TestDatabase(bool with_schema = true);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  const std::string& url() const { return scratch_.url(); }
  data::Connection& conn() { return conn_; }
  bool on_postgres() const { return scratch_.on_postgres(); }
  // Runs a statement on the test's own connection.
  void Exec(const std::string& sql);
  // The same with bound parameters written "?" on every engine; they become
  // the driver's placeholders ("$1", "$2", … on PostgreSQL).
  void Exec(std::string_view sql, std::initializer_list<Value> params);
  // The first column of the first row as text ("" for null or no row).
  // Booleans read as "1" and "0", as the embedded engine stores them.
  std::string Scalar(const std::string& sql);
  // The first column of every row, as Scalar gives it, joined by `separator`.
  std::string Joined(const std::string& sql, const std::string& separator = ",");
  // A trigger that makes every statement doing `event` ("before delete on
  // jwclass") fail with `message`, in the engine's own trigger language.
  void RefuseWrites(const std::string& event, const std::string& message);

 private:
  ScratchDatabase scratch_;
  data::Connection conn_;
};

// The history's table and indexes alone, made by the schema's own steps and
// recorded as applied: a site as the history's own tests need it, without
// the host's other tables.
void AddHistoryTable(data::Connection& conn);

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

// Sets (or, with nullopt, unsets) an environment variable for a scope and
// restores what it was.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A whole file's bytes ("" when it can't be read).
std::string ReadFile(const std::filesystem::path& path);

// A fixed fragment as the tests expect it, written out by hand in
// tests/testdata/`name`, never produced by the code under test. The file's
// line breaks are there for reading and are dropped (no fragment holds
// one); lines break between tags, so no line ends in a space. Throws
// std::runtime_error when the file is missing or empty.
std::string ExpectedFragment(std::string_view name);

// `text` with each "{key}" replaced by its value, in one pass: a value is
// never searched for keys itself. A key the text lacks is an error.
std::string FillIn(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// What a component writes to the response when it is created.
inline constexpr std::string_view kExpectedBanner = "\r\n<!-- Quillmark -->\r\n\r\n";

// Request and session values by key for a page routine; an absent key gives
// the empty value.
class MapInputs : public PageInputs {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;
  MapInputs() = default;
  explicit MapInputs(const std::map<std::string, std::string>& request_values)
      : request(request_values.begin(), request_values.end()) {}
  Value Request(std::string_view key) const override { return Find(request, key); }
  Value Session(std::string_view key) const override { return Find(session, key); }

  Values request;
  Values session;

 private:
  static Value Find(const Values& values, std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? Value() : Value(it->second);
  }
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
