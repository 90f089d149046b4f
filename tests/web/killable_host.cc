#include "killable_host.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/test_support.h"

extern char** environ;

namespace quillmark::web::testing {
namespace {

// Long enough for a loaded two-core machine running the rest of the suite.
constexpr auto kStartDeadline = std::chrono::seconds(60);
constexpr auto kPollEvery = std::chrono::milliseconds(10);

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t KeepSessionCookie(char* data, size_t size, size_t count, void* user) {
  constexpr std::string_view kPrefix = "set-cookie: qm_session=";
  const std::string_view line(data, size * count);
  if (line.size() > kPrefix.size()) {
    std::string name(line.substr(0, kPrefix.size()));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == kPrefix) {
      const std::string_view rest = line.substr(kPrefix.size());
      *static_cast<std::string*>(user) = std::string(rest.substr(0, rest.find_first_of(";\r\n")));
    }
  }
  return size * count;
}

}  // namespace

KillableHost::KillableHost(std::string db_url, std::filesystem::path log)
    : db_url_(std::move(db_url)), log_(std::move(log)) {}

KillableHost::~KillableHost() {
  if (pid_ > 0) Kill();
}

void KillableHost::Start() {
  const size_t from = Log().size();
  const std::string exe = (quillmark::testing::BinDir() / "quillmark").string();
  // The environment goes as the test has it: the test names the registry.
  std::string words[] = {exe,        "serve",       "--db",  db_url_,
                         "--listen", "127.0.0.1:0", "--org", "本单位"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + exe);
  }

  // The host names its port once it listens; it may take a moment more
  // before a connection is accepted on a loaded machine.
  port_ = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("serve exited at start:\n" + Log().substr(from));
    }
    if (port_ == 0) port_ = ServingPort(from);
    if (port_ != 0 && Accepts(port_)) return;
    std::this_thread::sleep_for(kPollEvery);
  }
  Kill();
  throw std::runtime_error("serve did not accept connections in time:\n" + Log().substr(from));
}

void KillableHost::Kill() {
  if (pid_ <= 0) return;  // never kill(-1, …): that would reach every process of the user
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool KillableHost::Stop() {
  Signal(SIGTERM);
  return WaitForExit();
}

void KillableHost::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool KillableHost::WaitForExit() {
  if (pid_ <= 0) return false;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string KillableHost::Log() const {
  std::ifstream in(log_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

uint16_t KillableHost::ServingPort(size_t from) const {
  constexpr std::string_view kMarker = "serving http://127.0.0.1:";
  const std::string log = Log();
  const size_t at = log.find(kMarker, from);
  if (at == std::string::npos) return 0;
  const size_t digits = at + kMarker.size();
  const size_t slash = log.find('/', digits);
  if (slash == std::string::npos) return 0;  // the line is still being written
  return static_cast<uint16_t>(std::stoi(log.substr(digits, slash - digits)));
}

Answer Ask(uint16_t port, const std::string& method, const std::string& target,
           const std::string& session, const std::string& body) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Answer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_ready ? curl_easy_init() : nullptr,
                                                           &curl_easy_cleanup);
  if (!curl) {
    answer.error = "no curl handle";
    return answer;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = origin + target;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &KeepBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &KeepSessionCookie);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer.session_cookie);
  // Generous: a live host on a loaded machine answers late, not never.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // The host is on this machine, whatever proxy the environment names.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // A new connection per request, so no request goes out on a socket of a
  // host that is gone.
  curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
  if (method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  }
  curl_slist* headers = curl_slist_append(nullptr, ("Origin: " + origin).c_str());
  if (!session.empty())
    headers = curl_slist_append(headers, ("Cookie: qm_session=" + session).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
    return answer;
  }
  answer.connected = true;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace quillmark::web::testing
