// One accepted connection of the HTTP listener, and what the connections
// of one listener share. Everything a connection does runs on its own
// event-loop thread, except its handler, which runs on a worker.
#ifndef QUILLMARK_HTTP_HTTP_CONNECTION_H_
#define QUILLMARK_HTTP_HTTP_CONNECTION_H_

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/http_server.h"
#include "http/request_framer.h"
#include "http/worker_pool.h"

namespace quillmark::http {

class HttpConnection;

// The listener's settings, callbacks and counters, shared by its
// connections and outliving all of them.
struct ServerCore {
  ServerLimits limits;
  RequestHandler handler;
  RefusalHandler refuse;
  std::function<bool(const HttpRequest&)> quick;  // handled on the event loop
  LogSink log;
  LogFormat log_format = LogFormat::kText;
  DefaultLogFields default_log_fields;  // may be empty
  RequestObserver observe;              // may be empty
  // Read by a scrape from outside the loops, hence atomic.
  std::atomic<WorkerPool*> workers{nullptr};
  std::atomic<bool> draining{false};

  // Counted and logged once a second by the listener, never one line each.
  std::atomic<uint64_t> refused_busy{0};  // 503: workers busy, queue full
  std::atomic<uint64_t> refused_full{0};  // 503: at the connection caps
  std::atomic<uint64_t> timed_out{0};     // 408 or a reader too slow
  std::atomic<unsigned> open{0};          // connections counted against the cap

  // The open connections, for a drain; and per-address counts when capped.
  std::mutex mutex;
  std::condition_variable all_closed;  // told when `live` becomes empty
  std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> live;
  std::unordered_map<std::string, unsigned> per_address;

  // Never throws: a handler's escape becomes a bare 500.
  HttpResponse Handle(const HttpRequest& request) const;
  // The listener's own answer of `status`, with Retry-After on a 503.
  HttpResponse Refusal(int status) const;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Clock = std::chrono::steady_clock;

  // `peer` is the client's address. `counted` says the connection holds
  // one of core.open, `counted_per_address` one of core.per_address[peer].
  HttpConnection(ServerCore& core, Socket socket, std::string peer, bool counted,
                 bool counted_per_address);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Each runs on the connection's executor. Serve waits for requests;
  // RefuseAtCapacity answers 503 and closes; Drain closes a connection
  // holding no request and lets one that has begun to arrive finish, then
  // close.
  void Serve();
  void RefuseAtCapacity();
  void Drain();
  // Closes at once (the listener is stopping).
  void Abort() { Close(); }
  Socket::executor_type executor() { return socket_.get_executor(); }

 private:
  enum class Phase { kIdle, kHeader, kBody, kHandling, kWriting, kLingering, kClosed };

  void WaitForBytes();
  void OnReadable();
  void Parse();
  // After the header: false when the connection closed.
  bool OnHeader();
  // A drain has begun, here or for the whole listener.
  bool Draining() const { return draining_ || core_.draining.load(); }
  void Dispatch();
  void OnHandled(HttpResponse response);
  // Answers `status` by the listener's refusal page and closes.
  void Refuse(int status, std::string_view why, bool log_it);
  // Who gave the answer Send sends: the application's handler or the listener.
  enum class Answer { kHandler, kListener };
  void Send(HttpResponse response, Answer by, bool close, bool log_it, std::string note = {});
  void OnWritten();
  void Linger();
  void Close();
  // From the handler's start, or the request's first byte if none ran.
  std::chrono::microseconds Elapsed() const;
  void LogRequest(const HttpResponse& response, std::chrono::microseconds elapsed,
                  std::string_view note) const;

  void SetDeadline(Clock::time_point deadline);
  void NoDeadline() { deadline_ = Clock::time_point::max(); }
  void ArmTimer(Clock::time_point at);
  void OnDeadline();
  Clock::time_point BodyDeadline() const;

  ServerCore& core_;
  Socket socket_;
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_at_ = Clock::time_point::max();
  bool armed_ = false;
  uint64_t timer_generation_ = 0;

  Phase phase_ = Phase::kIdle;
  boost::beast::flat_buffer buffer_;
  RequestFramer framer_;
  Clock::time_point request_start_;  // the request's first byte
  Clock::time_point body_start_;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool http10_ = false;
  bool close_after_ = false;
  bool draining_ = false;
  std::string method_;  // for the log line
  std::string target_;
  Clock::time_point handled_start_;

  // What is being written, alive until the write completes.
  std::string out_head_;
  std::vector<std::string> out_body_;  // the body's parts, as the response gave them
  std::vector<boost::asio::const_buffer> out_buffers_;  // head and parts, for one gathered write

  const std::string peer_;
  std::string local_;  // as HttpRequest::local
  const bool counted_;
  const bool counted_per_address_;
};

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_HTTP_CONNECTION_H_
