#include "testing/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "data/migrations/migration.h"
#include "data/recordset.h"
#include "data/schema.h"
#include "quillmark/automation.h"
#include "quillmark/errors.h"

extern char** environ;

namespace quillmark::testing {

namespace {

// A PostgreSQL run with no server to run on skips every test of the
// program, rather than passing them quietly on SQLite.
class EngineCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    if (EnvOrEmpty("QUILLMARK_TEST_ENGINE") == "postgresql" && PostgresServerUrl().empty()) {
      GTEST_SKIP() << "no PostgreSQL server: set QUILLMARK_TEST_PG_URL, or run "
                      "scripts/run-tests.sh, which starts one";
    }
  }
};

// GoogleTest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kEngineCheck =
    ::testing::AddGlobalTestEnvironment(new EngineCheck);  // NOLINT(cppcoreguidelines-owning-memory)

// Tests arrange rows with explicit ids, as the embedded engine lets them
// and then numbers new rows after the largest id. An identity column does
// not look at what is stored, so here every insert moves its sequence past
// an explicit id; without it the next AddNew would collide with a fixture.
constexpr std::string_view kIdentityFollowsInserts = R"sql(
CREATE FUNCTION quillmark_test_identity_sync() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  seq text := pg_get_serial_sequence(quote_ident(TG_TABLE_NAME), TG_ARGV[0]);
  top bigint;
  last bigint;
  called boolean;
BEGIN
  EXECUTE format('SELECT max(%I) FROM %I', TG_ARGV[0], TG_TABLE_NAME) INTO top;
  EXECUTE format('SELECT last_value, is_called FROM %s', seq) INTO last, called;
  IF top IS NOT NULL AND (top > last OR (top = last AND NOT called)) THEN
    PERFORM setval(seq, top);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER quillmark_test_identity AFTER INSERT ON jwclass
  FOR EACH STATEMENT EXECUTE FUNCTION quillmark_test_identity_sync('class_id');
CREATE TRIGGER quillmark_test_identity AFTER INSERT ON article
  FOR EACH STATEMENT EXECUTE FUNCTION quillmark_test_identity_sync('article_id');
CREATE TRIGGER quillmark_test_identity AFTER INSERT ON branch
  FOR EACH STATEMENT EXECUTE FUNCTION quillmark_test_identity_sync('branch_id');
CREATE TRIGGER quillmark_test_identity AFTER INSERT ON ywusers
  FOR EACH STATEMENT EXECUTE FUNCTION quillmark_test_identity_sync('user_id');
)sql";

}  // namespace

// An explicit sqlite wins even when a server URL is set; otherwise the URL alone decides. Asking
// for postgresql without a URL gives false here, and the environment check above then skips the
// tests.
bool TestingOnPostgres() {
  const std::string engine = EnvOrEmpty("QUILLMARK_TEST_ENGINE");
  if (engine == "sqlite") return false;
  return !PostgresServerUrl().empty();
}

std::string PostgresServerUrl() { return EnvOrEmpty("QUILLMARK_TEST_PG_URL"); }

TestDatabase::TestDatabase(bool with_schema)
    : scratch_(TestingOnPostgres() ? PostgresServerUrl() : "", "quillmark_test_") {
  conn_.Open(scratch_.url());
  if (with_schema) {
    data::CreateSiteSchema(conn_);
    // Has to follow the schema, because the triggers are attached to its tables.
    if (scratch_.on_postgres()) conn_.Execute(kIdentityFollowsInserts);
  }
}

TestDatabase::~TestDatabase() {
  // The test's own session is closed before the drop. Dropping here rather than in the scratch
  // database's destructor turns a failure into a test failure; that destructor then finds nothing
  // left to do.
  conn_.Close();
  try {
    scratch_.Drop();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "could not drop the test database: " << e.what();
  }
}

void TestDatabase::Exec(const std::string& sql) { conn_.Execute(sql); }

void TestDatabase::Exec(std::string_view sql, std::initializer_list<Value> params) {
  conn_.Execute(sql, params);
}

void AddHistoryTable(data::Connection& conn) {
  data::Transaction transaction(conn);
  const data::Engine engine = data::EngineOf(conn.driver());
  for (const data::Migration& step : data::HostMigrations()) {
    // The department id mark starts from the history, and the department
    // store keeps it beside its entries.
    if (!step.name.starts_with("history") && step.name != "department id mark") continue;
    for (std::string_view statement : step.Statements(engine)) conn.Execute(statement);
    conn.Execute("insert into qm_schema_versions (version, name) values (?, ?)",
                 {Value(int64_t{step.version}), Value(step.name)});
  }
  transaction.Commit();
}

namespace {

std::string AsText(const Value& value) {
  // SQLite has no boolean type and gives 1 or 0, so PostgreSQL's booleans are written that way and
  // one expected text serves both.
  if (value.kind() == Value::Kind::kBoolean) return value.boolean() ? "1" : "0";
  return value.ToText();
}

}  // namespace

std::string TestDatabase::Scalar(const std::string& sql) {
  data::Recordset rs = conn_.Query(sql);
  // No row and a null in the first column both come back as "", so a test that must tell them
  // apart needs a query that does, such as a count.
  if (rs.Eof()) return "";
  return AsText(rs.Field(0));
}

std::string TestDatabase::Joined(const std::string& sql, const std::string& separator) {
  std::string out;
  data::Recordset rs = conn_.Query(sql);
  // Rows are tracked by a flag, not by whether the output is still empty, so an empty first field
  // keeps its separator: "" and "b" joined with a comma give ",b".
  for (bool first = true; !rs.Eof(); rs.MoveNext(), first = false) {
    if (!first) out += separator;
    out += AsText(rs.Field(0));
  }
  return out;
}

void TestDatabase::RefuseWrites(const std::string& event, const std::string& message) {
  // Counted across the whole process, so several refusals can stand on one database without their
  // names clashing.
  static int count = 0;
  const std::string name = "refuse_" + std::to_string(++count);
  // The event is the trigger's timing, action and table in SQL, such as "before insert on
  // article". PostgreSQL needs the function to exist before a trigger can name it, while SQLite
  // holds the body in the trigger itself.
  if (on_postgres()) {
    Exec("create function " + name + "() returns trigger language plpgsql as " +
         "$$ begin raise exception '" + message + "'; end $$");
    Exec("create trigger " + name + " " + event + " for each row execute function " + name + "()");
  } else {
    Exec("create trigger " + name + " " + event + " begin select raise(abort, '" + message +
         "'); end");
  }
}

RequestScope::RequestScope(FormPairs query, FormPairs form, FormPairs session)
    : response_(std::make_shared<BufferResponse>()),
      scope_(std::make_shared<StaticObjectContext>(
          std::make_shared<StaticRequest>(std::move(query), std::move(form)),
          std::make_shared<StaticSession>(std::move(session)), response_)) {}

EnvOverride::EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied, since setenv may invalidate the pointer getenv returned. If the
  // variable was unset, old_ stays empty and the destructor unsets it again, which differs from
  // restoring "". The environment belongs to the whole process, so overrides of one name must end
  // in reverse order.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

EnvOverride::~EnvOverride() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  // A file that can't be opened gives "" rather than an error; ExpectedFragment() relies on that
  // to report a missing fixture.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ExpectedFragment(std::string_view name) {
  const std::filesystem::path path = std::filesystem::path(QUILLMARK_TESTDATA_DIR) / name;
  std::string text = ReadFile(path);
  if (text.empty()) throw std::runtime_error("no expected fragment in " + path.string());
  // Line feeds are layout only, so a fixture can be broken up for reading. The expected text is a
  // single line.
  std::erase(text, '\n');
  return text;
}

std::string FillIn(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  // Checked up front, so a misspelt key or a placeholder gone from the text fails loudly instead
  // of leaving the text as it was.
  for (const auto& [key, value] : values) {
    if (text.find("{" + std::string(key) + "}") == std::string_view::npos) {
      throw std::runtime_error("no {" + std::string(key) + "} to fill in");
    }
  }
  std::string out;
  // One pass from left to right, so braces inside a filled-in value are never expanded. With x as
  // 1, "a{x}b{y}" gives "a1b{y}": the unknown {y} is kept as written.
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('}', open);
    const auto it = close == std::string_view::npos
                        ? values.end()
                        : std::find_if(values.begin(), values.end(), [&](const auto& kv) {
                            return kv.first == text.substr(open + 1, close - open - 1);
                          });
    if (it == values.end()) {
      // Only the opening brace is passed over, not everything up to the closing one, so in "{ {x}"
      // the inner placeholder is still found.
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    out.append(text.substr(at, open - at)).append(it->second);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::filesystem::path BinDir() {
  // A variable set to "" counts as unset.
  if (const char* dir = std::getenv("QUILLMARK_TEST_BIN"); dir && *dir) return dir;
  return ExecutableDirectory();
}

namespace {

std::string DrainBoth(int out_fd, int err_fd, std::string& err) {
  std::string out;
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other once that pipe is full.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // The end of a pipe may be reported as a hang-up without POLLIN, so that also leads to a
      // read, which then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
    }
  }
  return out;
}

}  // namespace

CommandResult RunQuillmark(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  std::string exe = (BinDir() / "quillmark").string();
  std::vector<std::string> argv_store{exe};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_store, so they are taken only once it is complete; growing it
  // later could move the strings. The environment below is built in the same order for the same
  // reason.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first equals sign, so A=b=c is the variable A with the value b=c. Entries from
    // env then replace inherited ones of the same name.
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_store;
  for (const auto& [k, v] : merged) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is at its end from the start, so a command that reads it can't wait on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends must go, or the pipes would never reach their end and
  // DrainBoth() would wait for ever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
  CommandResult result;
  // Drained before waitpid, because a child blocked on a full pipe never exits.
  result.out = DrainBoth(out_pipe[0], err_pipe[0], result.err);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as shells do it: signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quillmark::testing
