// Taking a PostgreSQL server away from its clients without touching the
// server, which other tests share: a loopback TCP port that forwards to it
// and can be told to stop answering, and a port that refuses every
// connection. No GoogleTest here.
#ifndef QUILLMARK_TESTS_TESTING_PG_PROXY_H_
#define QUILLMARK_TESTS_TESTING_PG_PROXY_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillmark::testing {

// Passes bytes both ways between clients on a loopback port and the server
// a URL names (a unix socket folder in host=, as the test cluster's, or a
// TCP host and port). Stall() stops passing them, as a stopped server or a
// firewall that drops packets would: connections stay open and new ones are
// accepted, but nothing arrives either way until Resume(). Cut() closes
// every connection at once, as a network that resets them, without a word
// from the server. Each returns once the proxy's thread has taken it. Throws std::runtime_error
// when the server can't be found or the port can't be opened.
class PgProxy {
 public:
  explicit PgProxy(std::string_view server_url);
  ~PgProxy();
  PgProxy(const PgProxy&) = delete;
  PgProxy& operator=(const PgProxy&) = delete;

  uint16_t port() const { return port_; }
  // `url`, a database on the same server, reached through this proxy: a
  // "postgresql://127.0.0.1:PORT?…" URI with every other setting of `url`
  // (database, user, password, …) as query parameters.
  std::string Through(std::string_view url) const;
  void Stall();
  void Resume();
  void Cut();

 private:
  enum class Mode { kForward, kStall, kStop };
  void Serve();
  void Set(Mode mode);
  int ConnectToServer() const;

  std::string unix_path_;  // the server's socket, or "" for TCP
  std::string tcp_host_;
  std::string tcp_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable taken_;
  Mode wanted_ = Mode::kForward;
  Mode applied_ = Mode::kForward;
  uint64_t cuts_wanted_ = 0;
  uint64_t cuts_done_ = 0;
  std::thread thread_;
};

// A loopback port bound but never listening: every connection to it is
// refused, as a server that is down refuses it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TESTING_PG_PROXY_H_
