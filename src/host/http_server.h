// The HTTP listener: libmicrohttpd with one thread per connection, so a
// request runs on one thread from its first byte to its response (the page
// context the component binds is per thread).
//
// Requests reach the handler whole: method, raw target, headers and body
// with their lengths. A body past the limit is not kept: the handler sees
// body_too_large and answers (413); the connection is then closed.
#ifndef QUILLMARK_HOST_HTTP_SERVER_H_
#define QUILLMARK_HOST_HTTP_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/http_message.h"

struct MHD_Daemon;

namespace quillmark::host {

struct ServerLimits {
  size_t max_body_bytes = 1 << 20;
  // Per connection: the request line, the headers and the read buffer must
  // fit, so this also bounds the header size.
  size_t connection_memory_bytes = 64 * 1024;
  unsigned max_connections = 128;
  unsigned max_connections_per_ip = 32;
  unsigned connection_timeout_seconds = 30;
};

// The request, and whether its body exceeded the limit (then `body` is empty).
struct ReceivedRequest {
  HttpRequest request;
  bool body_too_large = false;
};

using RequestHandler = std::function<HttpResponse(const ReceivedRequest&)>;
// Receives finished log lines without a trailing newline, from any thread.
using LogSink = std::function<void(std::string_view line)>;

// Writes each line to stderr, whole.
void LogToStderr(std::string_view line);

class HttpServer {
 public:
  // The handler must not throw; if it does, the client gets a bare 500.
  HttpServer(ServerLimits limits, RequestHandler handler, LogSink log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `listen` ("127.0.0.1:8080", "[::1]:8080", "localhost:0"; port 0
  // picks a free one) and starts serving. Throws Error when the address is
  // malformed or cannot be bound.
  void Start(std::string_view listen);
  // The bound port, once started.
  uint16_t port() const { return port_; }
  // Stops accepting, closes the connections and waits for their threads.
  void Stop();

  struct Connection;  // per-connection state, used by the callbacks

 private:
  friend struct Callbacks;
  ServerLimits limits_;
  RequestHandler handler_;
  LogSink log_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};

// Parses "HOST:PORT" as Start accepts it. Throws Error.
struct ListenAddress {
  std::string host;  // numeric, without brackets
  uint16_t port = 0;
  bool ipv6 = false;
};
ListenAddress ParseListenAddress(std::string_view listen);

// `text` with control bytes and non-ASCII shown as \xNN, cut to `max` bytes:
// outside text never breaks a log line.
std::string LogSafe(std::string_view text, size_t max = 200);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_HTTP_SERVER_H_
