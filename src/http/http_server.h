// The HTTP listener: a few event-loop threads hold every connection and
// parse requests; whole requests go to a bounded pool of worker threads,
// and a request runs on one worker from its handler's start to its
// response (so state a handler binds to its thread is the request's own).
//
// Connections are bounded by deadlines, not by threads: the request line
// and headers must arrive within header_timeout of the request's first
// byte; a body gets body_timeout, then must keep coming at min_body_rate;
// an idle kept-alive connection closes after keepalive_timeout. A request
// past its deadline gets 408 and the connection closes. When every worker
// is busy and the queue is full, the request gets 503 with Retry-After at
// once. The listener never resets a connection it accepted without an
// answer, and it logs such refusals as one line a second, not one each.
//
// Answers the listener gives by itself (400, 408, 413, 431, 503, 505) come
// from the RefusalHandler, so they carry the application's headers and
// page. The server knows nothing of what it serves: the application's
// handler answers, and the answer names what its log line and the metrics
// say beyond the request itself.
#ifndef QUILLMARK_HTTP_HTTP_SERVER_H_
#define QUILLMARK_HTTP_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_message.h"
#include "http/log_line.h"

namespace quillmark::http {

class GzipHelpers;

struct ServerLimits {
  size_t max_body_bytes = 1 << 20;
  // The request line and the headers together.
  size_t max_header_bytes = 64 * 1024;
  unsigned max_connections = 10000;
  unsigned max_connections_per_address = 0;  // 0: no cap
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{10'000};
  size_t min_body_rate = 1024;  // bytes a second, once body_timeout has passed
  std::chrono::milliseconds keepalive_timeout{30'000};
  unsigned workers = 0;  // 0: DefaultThreadCounts
  unsigned queue = 1024;
  unsigned io_threads = 0;  // 0: DefaultThreadCounts
  // Threads that help compress large answers (GzipHelpers); unset:
  // DefaultThreadCounts.
  std::optional<unsigned> gzip_helpers;
};

// The threads a server runs where its limits leave the counts to it, for
// `cpus` usable CPUs: workers twice the CPUs, at least two; an event loop
// per four CPUs (rounded up), at most six; gzip helpers one fewer than the
// CPUs, since the thread that asks compresses too.
struct ThreadCounts {
  unsigned workers = 0;
  unsigned io_threads = 0;
  unsigned gzip_helpers = 0;
};
ThreadCounts DefaultThreadCounts(unsigned cpus);

// The workers of DefaultThreadCounts for the CPUs this process may use
// (UsableCpus).
unsigned DefaultWorkers();

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;
// The page of a status the listener answers by itself. Called on an event
// loop thread: it must be quick and must not block.
using RefusalHandler = std::function<HttpResponse(int status)>;
// Receives finished log lines without a trailing newline, from any thread.
using LogSink = std::function<void(std::string_view line)>;
// The application's fields of the log line of an answer that carries none
// (HttpResponse::log_fields): the listener's refusals, a bare 500, answers
// the application left without them. Given the connecting address. Called
// on an event-loop thread: it must be quick and must not block.
using DefaultLogFields = std::function<std::vector<LogField>(std::string_view peer)>;

// Writes each line to stderr, whole.
void LogToStderr(std::string_view line);

// A request answered, as its answer goes out; logged or not.
struct FinishedRequest {
  std::string_view method;
  std::string_view target;  // as sent, query and all
  const HttpResponse& response;
  // From the handler's start, or from the request's first byte when the
  // listener answered by itself.
  std::chrono::microseconds elapsed;
  bool by_listener;  // a refusal (400, 408, 503 ...), not the handler's answer
};
// Called on an event-loop thread: it must be quick and must not block.
using RequestObserver = std::function<void(const FinishedRequest&)>;

// What the listener holds at a moment.
struct ListenerLoad {
  uint64_t open_connections = 0;
  uint64_t queued_requests = 0;  // waiting for a free worker
};

class HttpServer {
 public:
  // The handler must not throw; if it does, the client gets a bare 500.
  // An empty `refuse` answers refusals with a bare status text.
  HttpServer(ServerLimits limits, RequestHandler handler, RefusalHandler refuse, LogSink log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Requests `quick` picks (it sees each whole request) are handled right
  // on the event loop, never queued behind the workers: only for handlers
  // that neither block nor take long (a stylesheet, a form), so that they
  // answer even while every worker waits on a database. Before Start.
  void HandleOnEventLoop(std::function<bool(const HttpRequest&)> quick);
  // How the request lines and the listener's own lines are written (text
  // unless told). Before Start.
  void UseLogFormat(LogFormat format);
  // The fields of the log lines whose answers carry none; without them,
  // such a line has only the listener's own. Before Start.
  void UseDefaultLogFields(DefaultLogFields fields);
  // Told of every answer, logged or not. Before Start.
  void ObserveRequests(RequestObserver observer);
  // Binds `listen` ("127.0.0.1:8080", "[::1]:8080", "localhost:0"; port 0
  // picks a free one) and starts serving. Throws Error when the address is
  // malformed or cannot be bound.
  void Start(std::string_view listen);
  // The bound port, once started.
  uint16_t port() const;
  // Safe from any thread while the listener runs; zeros before Start.
  ListenerLoad load() const;
  // The threads that help the handlers compress their answers
  // (CompressForClient): started by Start, joined by Stop; none run
  // outside them.
  GzipHelpers& gzip_helpers();
  // Stops accepting and closes the connections that hold no request, then
  // lets the requests in flight (from their first byte) finish and close,
  // for at most `grace`.
  // True when every connection closed in time.
  bool Drain(std::chrono::milliseconds grace);
  // Closes every connection at once and joins the threads (the event loops,
  // the workers, the gzip helpers); a handler that is running is waited
  // for. Safe to call twice.
  void Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Parses "HOST:PORT" as Start accepts it. Throws Error.
struct ListenAddress {
  std::string host;  // numeric, without brackets
  uint16_t port = 0;
  bool ipv6 = false;
};
ListenAddress ParseListenAddress(std::string_view listen);

// Raises this process's open-file limit to `wanted` where the hard limit
// allows; returns the limit in force afterwards.
uint64_t RaiseOpenFileLimit(uint64_t wanted);

// `text` with control bytes and non-ASCII shown as \xNN, cut to `max` bytes:
// outside text never breaks a log line.
std::string LogSafe(std::string_view text, size_t max = 200);

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_HTTP_SERVER_H_
