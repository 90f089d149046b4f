/*
 * Relays bytes between loopback clients and a PostgreSQL server from one background thread, which
 * alone owns the connection pairs. Other threads change the wanted mode or the cut count under the
 * mutex, write a byte to a pipe to wake the thread from poll, and wait until it reports the change
 * as taken. The thread picks up such requests at the top of each round, before it moves any more
 * data. The port that refuses connections shares only the socket setup.
 */
#include "testing/pg_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quillmark::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("pg proxy: " + what + ": " + std::strerror(errno));
}

// The URL's settings that were given, by keyword.
std::map<std::string, std::string> Settings(std::string_view url) {
  char* error = nullptr;
  // libpq allocates both the option array and the error text, so each is released with its own
  // libpq function. The message is copied before it is freed.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(std::string(url).c_str(), &error), &PQconninfoFree);
  if (!options) {
    std::string message = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    throw std::runtime_error("pg proxy: can't read the server's URL: " + message);
  }
  std::map<std::string, std::string> settings;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    // The parser returns an entry for every keyword it knows, with a null value where the URL gave
    // none, so those are passed over. Empty values are too.
    if (o->val != nullptr && o->val[0] != '\0') settings[o->keyword] = o->val;
  }
  return settings;
}

// The first entry of a comma-separated list of hosts or ports.
std::string First(const std::string& list) { return list.substr(0, list.find(',')); }

std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 still gives table indexes from 0 to 15. A slash, 0x2F,
  // becomes %2F.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A bound loopback TCP socket on an ephemeral port.
int BoundLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  // The zeroed port asks the kernel to pick a free one, and getsockname reads back which it was.
  // Listening is left to the caller.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    Fail("bind");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

PgProxy::PgProxy(std::string_view server_url) {
  const std::map<std::string, std::string> settings = Settings(server_url);
  auto setting = [&](const char* key, const char* fallback) {
    auto it = settings.find(key);
    return it == settings.end() ? std::string(fallback) : First(it->second);
  };
  const std::string host = setting("host", "/var/run/postgresql");
  const std::string port = setting("port", "5432");
  if (host.starts_with("/")) {
    // PostgreSQL names its socket after the port: folder /tmp and port 5432 give
    // /tmp/.s.PGSQL.5432.
    unix_path_ = host + "/.s.PGSQL." + port;
    // A path as long as sun_path is refused too, since the terminating NUL needs a byte.
    if (unix_path_.size() >= sizeof(sockaddr_un::sun_path)) {
      throw std::runtime_error("pg proxy: socket path too long: " + unix_path_);
    }
  } else {
    tcp_host_ = host;
    tcp_port_ = port;
  }
  listener_ = BoundLoopback(&port_);
  if (listen(listener_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    close(listener_);
    Fail("listen");
  }
  // Started last, because Serve() uses the listener, the pipe and the server address straight
  // away.
  thread_ = std::thread([this] { Serve(); });
}

PgProxy::~PgProxy() {
  Set(Mode::kStop);
  // The thread polls these descriptors, so it has to be finished before they are closed.
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string PgProxy::Through(std::string_view url) const {
  std::string out = "postgresql://127.0.0.1:" + std::to_string(port_);
  char separator = '?';
  for (const auto& [key, value] : Settings(url)) {
    // Left in the query, these would override the proxy's address and lead the client straight to
    // the server.
    if (key == "host" || key == "hostaddr" || key == "port") continue;
    out += separator;
    out += key + "=" + PercentEncoded(value);
    separator = '&';
  }
  return out;
}

void PgProxy::Stall() { Set(Mode::kStall); }
void PgProxy::Resume() { Set(Mode::kForward); }

void PgProxy::Cut() {
  std::unique_lock lock(mutex_);
  // A count rather than a flag lets each caller wait for its own cut. If two callers raise it to 2
  // before the thread looks, one pass sets the done count to 2 and releases both.
  const uint64_t wanted = ++cuts_wanted_;
  const char wake = 1;
  if (write(wake_[1], &wake, 1) != 1) Fail("wake");
  taken_.wait(lock, [&] { return cuts_done_ >= wanted; });
}

void PgProxy::Set(Mode mode) {
  std::unique_lock lock(mutex_);
  wanted_ = mode;
  const char wake = 1;
  if (write(wake_[1], &wake, 1) != 1) Fail("wake");
  // The wait gives up the mutex, which the thread needs to take the mode. Stopping doesn't wait
  // here, as the destructor joins the thread instead.
  if (mode != Mode::kStop) taken_.wait(lock, [&] { return applied_ == mode; });
}

int PgProxy::ConnectToServer() const {
  if (!unix_path_.empty()) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, unix_path_.c_str(), unix_path_.size() + 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(tcp_host_.c_str(), tcp_port_.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in turn until one connects; setting fd back to -1 keeps the loop
  // going after a failure.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

void PgProxy::Serve() {
  struct Pair {
    int client;
    int server;
  };
  std::vector<Pair> pairs;
  auto end_pair = [&](size_t i) {
    close(pairs[i].client);
    close(pairs[i].server);
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    Mode mode;
    {
      std::lock_guard lock(mutex_);
      mode = applied_ = wanted_;
      // The pairs are closed before the done count rises, so when Cut() returns the old
      // connections are already gone.
      if (cuts_done_ < cuts_wanted_) {
        while (!pairs.empty()) end_pair(pairs.size() - 1);
        cuts_done_ = cuts_wanted_;
      }
    }
    taken_.notify_all();
    if (mode == Mode::kStop) break;

    // While stalled the connections aren't watched at all: a hang-up is
    // noticed, and dropped, once bytes flow again.
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (mode == Mode::kForward) {
      for (const Pair& p : pairs) {
        watched.push_back({p.client, POLLIN, 0});
        watched.push_back({p.server, POLLIN, 0});
      }
    }
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) {
      char drained[64];
      if (read(wake_[0], drained, sizeof drained) < 0) break;
      continue;  // take the new mode before passing anything on
    }
    if (watched[1].revents != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ConnectToServer();
        if (server >= 0) {
          pairs.push_back({client, server});
        } else {
          close(client);
        }
      }
    }
    // From the last, so that ending a pair leaves the earlier indexes alone.
    for (size_t i = pairs.size(); i-- > 0;) {
      const size_t at = 2 + 2 * i;
      // With two pairs watched there are six slots, so a third pair would start at slot 6 and is
      // left for the next round. While stalled there are only two slots, so every pair is skipped.
      if (at + 1 >= watched.size()) continue;  // accepted in this round
      bool ended = false;
      for (int side = 0; side < 2 && !ended; ++side) {
        if (watched[at + side].revents == 0) continue;
        const int from = side == 0 ? pairs[i].client : pairs[i].server;
        const int to = side == 0 ? pairs[i].server : pairs[i].client;
        char buffer[65536];
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        // Zero bytes means the peer closed its side. An end or error on one side closes both.
        ended = n <= 0 || !SendAll(to, buffer, static_cast<size_t>(n));
      }
      if (ended) end_pair(i);
    }
  }
  while (!pairs.empty()) end_pair(pairs.size() - 1);
}

RefusingPort::RefusingPort() { fd_ = BoundLoopback(&port_); }

RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace quillmark::testing
