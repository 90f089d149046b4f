// A `quillmark serve` process that a test kills without warning and starts
// again on the same site database, and requests to it that report a dropped
// connection as an outcome rather than a test failure: a request cut off by
// the kill has no answer, and the test decides whether that was expected.
#ifndef QUILLMARK_TESTS_WEB_KILLABLE_HOST_H_
#define QUILLMARK_TESTS_WEB_KILLABLE_HOST_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmark::web::testing {

class KillableHost {
 public:
  // Nothing runs until Start. The host gets the test's environment, and its
  // standard error goes to `log`, appended across starts.
  KillableHost(std::string db_url, std::filesystem::path log);
  // Kills a host still running (a test that ended early).
  ~KillableHost();
  KillableHost(const KillableHost&) = delete;
  KillableHost& operator=(const KillableHost&) = delete;

  // Starts the host on a fresh loopback port and returns once that port
  // accepts connections. Throws std::runtime_error, with the log, when the
  // host exits or has not accepted within a generous deadline.
  void Start();
  // SIGKILL, then waits for the process to be gone.
  void Kill();
  // SIGTERM; true when the host then exited with status 0.
  bool Stop();
  // Sends `signal` and returns at once; WaitForExit then waits for the
  // process and is true when it exited with status 0.
  void Signal(int signal);
  bool WaitForExit();
  uint16_t port() const { return port_; }
  // Everything the host has written to standard error so far.
  std::string Log() const;

 private:
  // The port the "serving" line names in the log after `from`; 0 if not
  // written yet.
  uint16_t ServingPort(size_t from) const;

  std::string db_url_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

struct Answer {
  bool connected = false;  // false: no answer came (the error says why)
  std::string error;
  long status = 0;
  std::string body;
  std::string session_cookie;  // the qm_session a Set-Cookie gave, or ""
};

// One request to the host on `port`, from the site's own pages: it carries
// the site's Origin, and the qm_session cookie when `session` is not empty.
// A POST body goes out as a form.
Answer Ask(uint16_t port, const std::string& method, const std::string& target,
           const std::string& session, const std::string& body = {});

}  // namespace quillmark::web::testing

#endif  // QUILLMARK_TESTS_WEB_KILLABLE_HOST_H_
