#include "http/http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <ctime>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ascii.h"

namespace quillmark::http {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

namespace {

// How long a connection that was answered and closed keeps reading what
// the client still sends, so that closing doesn't reset the answer away.
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kReadChunk = 64 * 1024;

// The Date header's value, formatted once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t shown = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != shown || text.empty()) {
    shown = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

bool HasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// A header line that could split the response is never sent.
bool SafeHeader(std::string_view name, std::string_view value) {
  return !name.empty() && name.find_first_of("\r\n:") == std::string_view::npos &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// `keep_alive` says so for an HTTP/1.0 client, which otherwise assumes the
// connection closes.
std::string ResponseHead(const HttpResponse& response, bool close, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += std::string_view(
      beast_http::obsolete_reason(static_cast<beast_http::status>(response.status)));
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    if (!SafeHeader(name, value) || EqualsIgnoreCase(name, "Content-Length") ||
        EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Date")) {
      continue;
    }
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Date: ";
  head += HttpDate();
  head += "\r\n";
  if (HasBody(response.status)) {
    head += "Content-Length: " + std::to_string(response.BodySize()) + "\r\n";
  }
  if (close) {
    head += "Connection: close\r\n";
  } else if (keep_alive) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

// Every write offers the socket all that is left. The library's own
// conditions offer at most 64 KB a write, so a page of megabytes took dozens
// of trips through the event loop, each a wakeup, where the kernel takes
// as much as its buffer holds at once.
size_t WholeWrites(const error_code& ec, size_t /*written*/) {
  return ec ? 0 : std::numeric_limits<int>::max();
}

}  // namespace

HttpResponse ServerCore::Handle(const HttpRequest& request) const {
  try {
    return handler(request);
  } catch (...) {
    HttpResponse response;
    response.status = 500;
    response.AddHeader("Content-Type", "text/plain; charset=utf-8");
    response.body = "500\n";
    return response;
  }
}

HttpResponse ServerCore::Refusal(int status) const {
  HttpResponse response;
  if (refuse) {
    try {
      response = refuse(status);
    } catch (...) {
      response = HttpResponse();
    }
  }
  response.status = status;
  if (response.body.empty() && response.headers.empty()) {
    response.AddHeader("Content-Type", "text/plain; charset=utf-8");
    response.body = std::to_string(status) + "\n";
  }
  if (status == 503 && response.Header("Retry-After") == nullptr) {
    response.AddHeader("Retry-After", "1");
  }
  return response;
}

HttpConnection::HttpConnection(ServerCore& core, Socket socket, std::string peer, bool counted,
                               bool counted_per_address)
    : core_(core),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      framer_({.max_header_bytes = core.limits.max_header_bytes,
               .max_body_bytes = core.limits.max_body_bytes}),
      peer_(std::move(peer)),
      counted_(counted),
      counted_per_address_(counted_per_address) {}

HttpConnection::~HttpConnection() {
  std::lock_guard lock(core_.mutex);
  core_.live.erase(this);
  if (core_.live.empty()) core_.all_closed.notify_all();
  if (!counted_) return;
  core_.open.fetch_sub(1);
  if (counted_per_address_) {
    auto it = core_.per_address.find(peer_);
    if (it != core_.per_address.end() && --it->second == 0) core_.per_address.erase(it);
  }
}

void HttpConnection::Serve() {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  const asio::ip::tcp::endpoint local = socket_.local_endpoint(ignored);
  if (!ignored) {
    const std::string address = local.address().to_string();
    local_ = (local.address().is_v6() ? "[" + address + "]" : address) + ":" +
             std::to_string(local.port());
  }
  phase_ = Phase::kIdle;
  SetDeadline(Clock::now() + core_.limits.keepalive_timeout);
  // Accepted while a drain was reaching the others: drained the same way.
  if (core_.draining) {
    Drain();
    if (phase_ == Phase::kClosed) return;
  }
  WaitForBytes();
}

void HttpConnection::RefuseAtCapacity() {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  method_ = "-";
  target_ = "-";
  request_start_ = Clock::now();
  Send(core_.Refusal(503), Answer::kListener, true, false);
}

void HttpConnection::Drain() {
  draining_ = true;
  // A request counts as in flight from its first byte, read or not.
  error_code ec;
  if (phase_ == Phase::kIdle && (socket_.available(ec) == 0 || ec)) Close();
}

void HttpConnection::WaitForBytes() {
  socket_.async_wait(Socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    if (ec || self->phase_ == Phase::kClosed) return;
    self->OnReadable();
  });
}

void HttpConnection::OnReadable() {
  // Read into a scratch buffer of the thread's and keep only what came: an
  // idle connection holds no buffer at all.
  thread_local char scratch[kReadChunk];
  error_code ec;
  size_t n = socket_.read_some(asio::buffer(scratch), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    WaitForBytes();
    return;
  }
  if (ec) {
    // The client went away (or closed its side): nothing left to answer.
    Close();
    return;
  }
  if (phase_ == Phase::kLingering) {
    WaitForBytes();
    return;
  }
  asio::buffer_copy(buffer_.prepare(n), asio::buffer(scratch, n));
  buffer_.commit(n);
  Parse();
}

void HttpConnection::Parse() {
  if (phase_ == Phase::kIdle) {
    phase_ = Phase::kHeader;
    request_start_ = Clock::now();
    SetDeadline(request_start_ + core_.limits.header_timeout);
  }
  for (;;) {
    switch (framer_.Feed(buffer_)) {
      case RequestFramer::Step::kMore:
        if (phase_ == Phase::kBody) SetDeadline(BodyDeadline());
        WaitForBytes();
        return;
      case RequestFramer::Step::kHeader:
        if (!OnHeader()) return;
        continue;
      case RequestFramer::Step::kDone:
        Dispatch();
        return;
      case RequestFramer::Step::kFault:
        method_ = framer_.method();
        target_ = framer_.target();
        Refuse(framer_.status(), framer_.why(), true);
        return;
    }
  }
}

bool HttpConnection::OnHeader() {
  method_ = framer_.method();
  target_ = framer_.target();
  phase_ = Phase::kBody;
  body_start_ = Clock::now();
  if (framer_.WantsContinue()) {
    // Written at once and whole: nothing else is being written now, and
    // the socket's buffer is empty before the body is read.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    error_code ec;
    asio::write(socket_, asio::buffer(kContinue), ec);
    if (ec) {
      Close();
      return false;
    }
  }
  return true;
}

HttpConnection::Clock::time_point HttpConnection::BodyDeadline() const {
  const auto& limits = core_.limits;
  // What came with the header counts too.
  const uint64_t received = framer_.body_received();
  auto allowance = std::chrono::milliseconds(
      limits.min_body_rate == 0 ? 0 : received * 1000 / limits.min_body_rate);
  return body_start_ + limits.body_timeout + allowance;
}

void HttpConnection::Dispatch() {
  phase_ = Phase::kHandling;
  NoDeadline();
  handled_start_ = Clock::now();
  http10_ = framer_.message().version() == 10;
  head_request_ = framer_.message().method() == beast_http::verb::head;
  HttpRequest request = framer_.Take(keep_alive_);
  request.peer = peer_;
  request.local = local_;
  method_ = request.method;
  target_ = request.target;
  if (buffer_.size() == 0) buffer_.shrink_to_fit();

  if (core_.quick && core_.quick(request)) {
    OnHandled(core_.Handle(request));
    return;
  }
  auto self = shared_from_this();
  bool queued = core_.workers.load()->TrySubmit([self, request = std::move(request)] {
    HttpResponse response = self->core_.Handle(request);
    asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->OnHandled(std::move(response));
    });
  });
  if (!queued) {
    core_.refused_busy.fetch_add(1);
    Send(core_.Refusal(503), Answer::kListener, !keep_alive_ || Draining(), false);
  }
}

void HttpConnection::OnHandled(HttpResponse response) {
  if (phase_ == Phase::kClosed) return;
  const bool log_it = !response.quiet;
  // The listener's drain flag, not only this connection's: the drain may
  // not have reached this connection yet, and its answer must still close.
  Send(std::move(response), Answer::kHandler, !keep_alive_ || Draining(), log_it);
}

void HttpConnection::Refuse(int status, std::string_view why, bool log_it) {
  keep_alive_ = false;
  if (method_.empty()) method_ = "-";
  if (target_.empty()) target_ = "-";
  Send(core_.Refusal(status), Answer::kListener, true, log_it,
       log_it ? std::string(why) : std::string());
}

void HttpConnection::Send(HttpResponse response, Answer by, bool close, bool log_it,
                          std::string note) {
  const std::chrono::microseconds elapsed = Elapsed();
  if (core_.observe) {
    core_.observe({.method = method_,
                   .target = target_,
                   .response = response,
                   .elapsed = elapsed,
                   .by_listener = by == Answer::kListener});
  }
  if (log_it) {
    if (note.empty()) note = std::move(response.log_note);
    LogRequest(response, elapsed, note);
  }
  close_after_ = close;
  out_head_ = ResponseHead(response, close, http10_);
  out_body_.clear();
  if (!head_request_ && HasBody(response.status)) {
    out_body_.reserve(1 + response.body_parts.size());
    out_body_.push_back(std::move(response.body));
    for (std::string& part : response.body_parts) out_body_.push_back(std::move(part));
  }
  phase_ = Phase::kWriting;
  // A reader gets as long as a sender would for the same bytes.
  const auto& limits = core_.limits;
  size_t bytes = out_head_.size();
  out_buffers_.clear();
  out_buffers_.push_back(asio::buffer(out_head_));
  for (const std::string& part : out_body_) {
    if (part.empty()) continue;
    bytes += part.size();
    out_buffers_.push_back(asio::buffer(part));
  }
  auto allowance = std::chrono::milliseconds(
      limits.min_body_rate == 0 ? 0 : bytes * 1000 / limits.min_body_rate);
  SetDeadline(Clock::now() + limits.body_timeout + allowance);
  asio::async_write(socket_, out_buffers_, WholeWrites,
                    [self = shared_from_this()](const error_code& ec, size_t) {
                      if (self->phase_ == Phase::kClosed) return;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      self->OnWritten();
                    });
}

void HttpConnection::OnWritten() {
  std::string().swap(out_head_);
  // Released, not kept: a multi-megabyte page would otherwise stay with an
  // idle connection.
  std::vector<std::string>().swap(out_body_);
  std::vector<asio::const_buffer>().swap(out_buffers_);
  method_.clear();
  target_.clear();
  head_request_ = false;
  http10_ = false;
  if (close_after_ || Draining()) {
    Linger();
    return;
  }
  phase_ = Phase::kIdle;
  SetDeadline(Clock::now() + core_.limits.keepalive_timeout);
  if (buffer_.size() > 0) {
    Parse();  // the next request came with the last one
  } else {
    WaitForBytes();
  }
}

void HttpConnection::Linger() {
  // Our side is finished; reading on until the client closes (or a short
  // while passes) keeps unread bytes from turning the close into a reset.
  phase_ = Phase::kLingering;
  framer_.Reset();
  buffer_.clear();
  buffer_.shrink_to_fit();
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  SetDeadline(Clock::now() + kLingerTime);
  WaitForBytes();
}

void HttpConnection::Close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  framer_.Reset();
}

std::chrono::microseconds HttpConnection::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      Clock::now() - (phase_ == Phase::kHandling ? handled_start_ : request_start_));
}

void HttpConnection::LogRequest(const HttpResponse& response, std::chrono::microseconds elapsed,
                                std::string_view note) const {
  std::vector<LogField> defaults;
  if (response.log_fields.empty() && core_.default_log_fields) {
    defaults = core_.default_log_fields(peer_);
  }
  core_.log(RequestLogLine({.peer = peer_,
                            .method = method_,
                            .target = target_,
                            .status = response.status,
                            .elapsed = elapsed,
                            .fields = response.log_fields.empty() ? defaults : response.log_fields,
                            .note = note},
                           core_.log_format));
}

void HttpConnection::SetDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  // A later deadline waits for the armed timer to fire and re-arm; only an
  // earlier one moves the timer.
  if (!armed_ || deadline < armed_at_) ArmTimer(deadline);
}

void HttpConnection::ArmTimer(Clock::time_point at) {
  armed_ = true;
  armed_at_ = at;
  uint64_t generation = ++timer_generation_;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this(), generation](const error_code& ec) {
    if (ec || generation != self->timer_generation_) return;
    self->armed_ = false;
    self->OnDeadline();
  });
}

void HttpConnection::OnDeadline() {
  if (phase_ == Phase::kClosed || deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) {
    ArmTimer(deadline_);
    return;
  }
  switch (phase_) {
    case Phase::kHeader:
    case Phase::kBody:
      core_.timed_out.fetch_add(1);
      // The client is still sending; the parser can't be trusted with more.
      Refuse(408, "request not received in time", false);
      return;
    case Phase::kWriting:
      core_.timed_out.fetch_add(1);
      Close();
      return;
    default:
      Close();
      return;
  }
}

}  // namespace quillmark::http
