#include "testing/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "data/recordset.h"
#include "data/schema.h"
#include "quillmark/automation.h"

extern char** environ;

namespace quillmark::testing {

TempDir::TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestDatabase::TestDatabase(bool with_schema) {
  url_ = "sqlite:" + (dir_.path() / "site.db").string();
  conn_.Open(url_);
  if (with_schema) data::CreateSiteSchema(conn_);
}

void TestDatabase::Exec(const std::string& sql) { conn_.Execute(sql); }

std::string TestDatabase::Scalar(const std::string& sql) {
  data::Recordset rs = conn_.Query(sql);
  if (rs.Eof()) return "";
  return rs.Field(0).ToText();
}

RequestScope::RequestScope(FormPairs query, FormPairs form, FormPairs session)
    : response_(std::make_shared<BufferResponse>()),
      scope_(std::make_shared<StaticObjectContext>(
          std::make_shared<StaticRequest>(std::move(query), std::move(form)),
          std::make_shared<StaticSession>(std::move(session)), response_)) {}

std::filesystem::path BinDir() {
  if (const char* dir = std::getenv("QUILLMARK_TEST_BIN"); dir && *dir) return dir;
  return ExecutableDirectory();
}

namespace {

std::string DrainBoth(int out_fd, int err_fd, std::string& err) {
  std::string out;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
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
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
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
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
  CommandResult result;
  result.out = DrainBoth(out_pipe[0], err_pipe[0], result.err);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quillmark::testing
