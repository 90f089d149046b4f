#include "http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http/http_connection.h"
#include "http/parallel_gzip.h"
#include "http/worker_pool.h"
#include "quillmark/errors.h"
#include "runtime/usable_cpus.h"

namespace quillmark::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Connections taken from the listen queue in one turn of the accepting loop.
constexpr int kAcceptBatch = 64;

}  // namespace

void LogToStderr(std::string_view line) {
  static std::mutex mutex;
  std::string out(line);
  out += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string LogSafe(std::string_view text, size_t max) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ListenAddress ParseListenAddress(std::string_view listen) {
  ListenAddress address;
  std::string_view host;
  std::string_view port;
  if (listen.starts_with('[')) {
    size_t close = listen.find(']');
    if (close == std::string_view::npos || close + 1 >= listen.size() || listen[close + 1] != ':') {
      throw Error("listen address must look like [::1]:8080, not \"" + std::string(listen) + "\"");
    }
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
    address.ipv6 = true;
  } else {
    size_t colon = listen.rfind(':');
    if (colon == std::string_view::npos) {
      throw Error("listen address must be HOST:PORT, not \"" + std::string(listen) + "\"");
    }
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
  }
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535) {
    throw Error("listen port must be a number from 0 to 65535, not \"" + std::string(port) + "\"");
  }
  address.port = static_cast<uint16_t>(value);
  if (host == "localhost" || host.empty()) host = address.ipv6 ? "::1" : "127.0.0.1";
  address.host = std::string(host);
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(address.ipv6 ? AF_INET6 : AF_INET, address.host.c_str(), buf) != 1) {
    throw Error("listen host must be a numeric IP address or localhost, not \"" + address.host +
                "\"");
  }
  return address;
}

ThreadCounts DefaultThreadCounts(unsigned cpus) {
  cpus = std::max(1u, cpus);
  return {.workers = std::max(2u, 2 * cpus),
          .io_threads = std::clamp((cpus + 3) / 4, 1u, 6u),
          .gzip_helpers = cpus - 1};
}

unsigned DefaultWorkers() { return DefaultThreadCounts(UsableCpus()).workers; }

uint64_t RaiseOpenFileLimit(uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
}

class HttpServer::Impl {
 public:
  Impl(ServerLimits limits, RequestHandler handler, RefusalHandler refuse, LogSink log) {
    core.limits = limits;
    const ThreadCounts defaults = DefaultThreadCounts(UsableCpus());
    if (core.limits.workers == 0) core.limits.workers = defaults.workers;
    if (core.limits.queue == 0) core.limits.queue = 1;
    if (core.limits.io_threads == 0) core.limits.io_threads = defaults.io_threads;
    if (!core.limits.gzip_helpers) core.limits.gzip_helpers = defaults.gzip_helpers;
    core.handler = std::move(handler);
    core.refuse = std::move(refuse);
    core.log = log ? std::move(log) : LogToStderr;
  }
  ~Impl() { Stop(); }

  void Start(std::string_view listen);
  void HandleOnEventLoop(std::function<bool(const HttpRequest&)> quick) {
    core.quick = std::move(quick);
  }
  void UseLogFormat(LogFormat format) { core.log_format = format; }
  void UseDefaultLogFields(DefaultLogFields fields) { core.default_log_fields = std::move(fields); }
  void ObserveRequests(RequestObserver observer) { core.observe = std::move(observer); }
  ListenerLoad load() const {
    WorkerPool* workers = core.workers;
    return {.open_connections = core.open.load(),
            .queued_requests = workers != nullptr ? workers->queued() : 0};
  }
  bool Drain(std::chrono::milliseconds grace);
  void Stop();
  uint16_t port() const { return port_; }
  GzipHelpers& gzip_helpers() { return gzip_helpers_; }

 private:
  void Accept();
  void OnAccepted(const error_code& ec, tcp::socket socket);
  void Admit(tcp::socket socket);
  void Summarise();
  void StopAccepting();
  // Posts `action` to every open connection, each on its own thread.
  void ForEachConnection(void (HttpConnection::*action)());

  ServerCore core;
  std::unique_ptr<WorkerPool> workers_;
  GzipHelpers gzip_helpers_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> summary_timer_;
  std::unique_ptr<asio::steady_timer> retry_timer_;
  std::atomic<uint64_t> accept_failures_{0};
  std::string accept_failure_;  // the last one's text, on the accepting thread
  size_t next_context_ = 0;
  uint16_t port_ = 0;
};

void HttpServer::Impl::Start(std::string_view listen) {
  if (acceptor_ != nullptr) throw Error("the web host is already running");
  ListenAddress address = ParseListenAddress(listen);
  for (unsigned i = 0; i < core.limits.io_threads; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  asio::io_context& first = *contexts_.front();
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(address.host, ec), address.port);
  auto acceptor = std::make_unique<tcp::acceptor>(first);
  if (!ec) acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // Accepts beyond the first of a turn must not wait for a connection.
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) {
    acceptor.reset();
    guards_.clear();
    contexts_.clear();
    throw Error("cannot listen on " + std::string(listen) + ": " + ec.message());
  }
  port_ = acceptor->local_endpoint().port();
  acceptor_ = std::move(acceptor);
  summary_timer_ = std::make_unique<asio::steady_timer>(first);
  retry_timer_ = std::make_unique<asio::steady_timer>(first);
  workers_ = std::make_unique<WorkerPool>(core.limits.workers, core.limits.queue);
  core.workers = workers_.get();
  gzip_helpers_.Start(*core.limits.gzip_helpers);
  Accept();
  Summarise();
  for (auto& context : contexts_) {
    threads_.emplace_back([&context] { context->run(); });
  }
}

void HttpServer::Impl::Accept() {
  asio::io_context& target = *contexts_[next_context_];
  next_context_ = (next_context_ + 1) % contexts_.size();
  acceptor_->async_accept(target, [this](const error_code& ec, tcp::socket socket) {
    OnAccepted(ec, std::move(socket));
  });
}

void HttpServer::Impl::OnAccepted(const error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    // Out of descriptors, most likely: wait a moment rather than spin, and
    // say so in the once-a-second summary.
    accept_failures_.fetch_add(1);
    accept_failure_ = ec.message();
    retry_timer_->expires_after(std::chrono::milliseconds(50));
    retry_timer_->async_wait([this](const error_code& wait_error) {
      if (!wait_error) Accept();
    });
    return;
  }
  Admit(std::move(socket));
  // A burst of connections (a proxy's, a load test's) waits in the listen
  // queue; taking them one loop turn each would leave the last waiting for
  // seconds behind the loop's other work.
  for (int taken = 1; taken < kAcceptBatch; ++taken) {
    tcp::socket next(*contexts_[next_context_]);
    error_code accept_error;
    acceptor_->accept(next, accept_error);
    if (accept_error) break;  // nothing waiting, or a failure the next async accept reports
    next_context_ = (next_context_ + 1) % contexts_.size();
    Admit(std::move(next));
  }
  Accept();
}

void HttpServer::Impl::Admit(tcp::socket socket) {
  const ServerLimits& limits = core.limits;
  error_code ec;
  std::string peer = socket.remote_endpoint(ec).address().to_string();
  bool admitted = true;
  bool per_address = false;
  {
    std::lock_guard lock(core.mutex);
    if (core.open.load() >= limits.max_connections) admitted = false;
    if (admitted && limits.max_connections_per_address > 0) {
      unsigned& count = core.per_address[peer];
      if (count >= limits.max_connections_per_address) {
        admitted = false;
      } else {
        ++count;
        per_address = true;
      }
    }
    if (admitted) core.open.fetch_add(1);
  }
  auto executor = socket.get_executor();
  auto connection = std::make_shared<HttpConnection>(core, std::move(socket), std::move(peer),
                                                     admitted, per_address);
  {
    std::lock_guard lock(core.mutex);
    core.live.emplace(connection.get(), connection);
  }
  if (!admitted) core.refused_full.fetch_add(1);
  asio::post(executor, [connection, admitted] {
    if (admitted) {
      connection->Serve();
    } else {
      connection->RefuseAtCapacity();
    }
  });
}

void HttpServer::Impl::Summarise() {
  auto report = [this](std::atomic<uint64_t>& counter, std::string_view one, std::string_view many,
                       const std::string& why) {
    if (uint64_t n = counter.exchange(0); n > 0) {
      core.log(MessageLogLine(std::to_string(n) + " " + std::string(n == 1 ? one : many) +
                                  " in the last second: " + why,
                              core.log_format));
    }
  };
  const ServerLimits& limits = core.limits;
  report(core.refused_busy, "request refused with 503", "requests refused with 503",
         "every worker busy and the queue full (" + std::to_string(limits.queue) + ")");
  report(core.refused_full, "connection refused with 503", "connections refused with 503",
         "at the connection limit (" + std::to_string(limits.max_connections) +
             (limits.max_connections_per_address > 0
                  ? ", " + std::to_string(limits.max_connections_per_address) + " per address)"
                  : ")"));
  report(core.timed_out, "connection closed past its deadline",
         "connections closed past their deadline", "408, or an answer not read in time");
  report(accept_failures_, "accept failed", "accepts failed", accept_failure_);
  summary_timer_->expires_after(std::chrono::seconds(1));
  summary_timer_->async_wait([this](const error_code& ec) {
    if (!ec) Summarise();
  });
}

void HttpServer::Impl::ForEachConnection(void (HttpConnection::*action)()) {
  // Taken out under the lock and let go after it: a connection whose last
  // reference is one of these deregisters under that same lock.
  std::vector<std::shared_ptr<HttpConnection>> open;
  {
    std::lock_guard lock(core.mutex);
    open.reserve(core.live.size());
    for (auto& entry : core.live) {
      if (std::shared_ptr<HttpConnection> connection = entry.second.lock()) {
        open.push_back(std::move(connection));
      }
    }
  }
  for (std::shared_ptr<HttpConnection>& connection : open) {
    auto executor = connection->executor();
    asio::post(executor,
               [connection = std::move(connection), action] { (connection.get()->*action)(); });
  }
}

void HttpServer::Impl::StopAccepting() {
  // On the accepting loop, which owns the acceptor and its timers. The
  // summary keeps running through a drain and ends with the loop.
  asio::post(acceptor_->get_executor(), [this] {
    error_code ignored;
    acceptor_->close(ignored);
    retry_timer_->cancel();
  });
}

bool HttpServer::Impl::Drain(std::chrono::milliseconds grace) {
  if (acceptor_ == nullptr) return true;
  core.draining = true;
  StopAccepting();
  ForEachConnection(&HttpConnection::Drain);
  std::unique_lock lock(core.mutex);
  return core.all_closed.wait_for(lock, grace, [this] { return core.live.empty(); });
}

void HttpServer::Impl::Stop() {
  if (acceptor_ == nullptr) return;
  core.draining = true;
  StopAccepting();
  ForEachConnection(&HttpConnection::Abort);
  // Running handlers finish and post their answers to loops that are about
  // to stop; those answers are dropped with the loops.
  workers_->Stop();
  // No handler runs now to ask them for help.
  gzip_helpers_.Stop();
  guards_.clear();
  for (auto& context : contexts_) context->stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  summary_timer_.reset();
  retry_timer_.reset();
  acceptor_.reset();
  // Destroying a loop destroys the work it still held, and with it the
  // last connections; they deregister from `core`, which outlives them.
  contexts_.clear();
  core.workers = nullptr;
  workers_.reset();
}

HttpServer::HttpServer(ServerLimits limits, RequestHandler handler, RefusalHandler refuse,
                       LogSink log)
    : impl_(std::make_unique<Impl>(limits, std::move(handler), std::move(refuse), std::move(log))) {
}

HttpServer::~HttpServer() = default;

void HttpServer::HandleOnEventLoop(std::function<bool(const HttpRequest&)> quick) {
  impl_->HandleOnEventLoop(std::move(quick));
}
void HttpServer::Start(std::string_view listen) { impl_->Start(listen); }
void HttpServer::UseLogFormat(LogFormat format) { impl_->UseLogFormat(format); }
void HttpServer::UseDefaultLogFields(DefaultLogFields fields) {
  impl_->UseDefaultLogFields(std::move(fields));
}
void HttpServer::ObserveRequests(RequestObserver observer) {
  impl_->ObserveRequests(std::move(observer));
}
uint16_t HttpServer::port() const { return impl_->port(); }
ListenerLoad HttpServer::load() const { return impl_->load(); }
GzipHelpers& HttpServer::gzip_helpers() { return impl_->gzip_helpers(); }
bool HttpServer::Drain(std::chrono::milliseconds grace) { return impl_->Drain(grace); }
void HttpServer::Stop() { impl_->Stop(); }

}  // namespace quillmark::http
