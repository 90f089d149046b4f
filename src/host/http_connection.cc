#include "host/http_connection.h"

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

namespace quillmark::host {

namespace asio = boost::asio;
namespace http = boost::beast::http;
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
  head += std::string_view(http::obsolete_reason(static_cast<http::status>(response.status)));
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

// Where a request's header ends in `bytes` (just past its blank line), or
// the first byte a lenient reader could frame differently from a proxy in
// front: a NUL, a CR without LF or LF without CR, a line folded onto the
// one before (obs-fold). Scanning resumes at `from`, so each byte is seen
// once as the header arrives.
struct HeaderScan {
  size_t end;              // npos: not yet, or a fault
  size_t resume;           // where the next scan starts
  std::string_view fault;  // empty: none
};
HeaderScan ScanHeader(std::string_view bytes, size_t from) {
  // Each byte is looked at once, with the one before it, which is still in
  // `bytes` on the next call.
  for (size_t i = from; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const char before = i > 0 ? bytes[i - 1] : '\0';
    if (c == '\0') return {std::string_view::npos, i, "NUL in the header"};
    if (before == '\r' && c != '\n') return {std::string_view::npos, i, "bare CR in the header"};
    if (c == '\n') {
      if (before != '\r') return {std::string_view::npos, i, "bare LF in the header"};
      if (i >= 3 && bytes[i - 2] == '\n' && bytes[i - 3] == '\r') return {i + 1, i + 1, {}};
    }
    if (before == '\n' && (c == ' ' || c == '\t')) {
      return {std::string_view::npos, i, "folded header line"};
    }
  }
  return {std::string_view::npos, bytes.size(), {}};
}

// 400 for Transfer-Encoding that doesn't end in chunked (or chunks twice),
// 501 for any other coding before it; {0, ""} when the codings are fine.
std::pair<int, std::string_view> TransferCodingFault(const http::fields& fields) {
  std::vector<std::string_view> codings;
  for (const auto& field : fields) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view list = field.value();
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
        coding.remove_prefix(1);
      }
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
        coding.remove_suffix(1);
      }
      codings.push_back(coding);
    }
  }
  if (codings.empty()) return {0, {}};
  // Only a final chunked frames a request body; anything else leaves its
  // end to guesswork.
  if (!EqualsIgnoreCase(codings.back(), "chunked")) return {400, "body not framed by chunked"};
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (EqualsIgnoreCase(codings[i], "chunked")) return {400, "chunked applied twice"};
  }
  if (codings.size() > 1) return {501, "transfer coding not supported"};
  return {0, {}};
}

// The status the listener answers a request it can't parse with.
int StatusOf(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

// "HTTP/2.0" and the like: a version well formed but not ours.
bool OtherHttpVersion(std::string_view request_line) {
  const std::string_view version = request_line.substr(request_line.rfind(' ') + 1);
  return version.size() == 8 && version.starts_with("HTTP/") &&
         (version[5] >= '0' && version[5] <= '9') && version[6] == '.' &&
         (version[7] >= '0' && version[7] <= '9') && version[5] != '1';
}

// Every write offers the socket all that is left. The library's own
// conditions offer at most 64 KB a write, so a page of megabytes took dozens
// of trips through the event loop, each a wakeup, where the kernel takes
// as much as its buffer holds at once.
size_t WholeWrites(const error_code& ec, size_t /*written*/) {
  return ec ? 0 : std::numeric_limits<int>::max();
}

}  // namespace

HttpResponse ServerCore::Handle(const ReceivedRequest& received) const {
  try {
    return handler(received);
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
      peer_(std::move(peer)),
      counted_(counted),
      counted_per_address_(counted_per_address) {}

HttpConnection::~HttpConnection() {
  std::lock_guard lock(core_.mutex);
  core_.live.erase(this);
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
    parser_.emplace();
    parser_->eager(true);
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits.max_header_bytes));
    parser_->body_limit(core_.limits.max_body_bytes);
  }
  if (phase_ == Phase::kHeader && !HeaderComplete()) return;
  while (buffer_.size() > 0) {
    error_code ec;
    size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::need_more) break;
    if (ec) {
      int status = StatusOf(ec);
      if (ec == http::error::bad_version && OtherHttpVersion(request_line_)) status = 505;
      Refuse(status, ec.message(), true);
      return;
    }
    if (phase_ == Phase::kHeader && parser_->is_header_done() && !OnHeader()) return;
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    if (used == 0) break;
  }
  if (phase_ == Phase::kBody) SetDeadline(BodyDeadline());
  WaitForBytes();
}

bool HttpConnection::HeaderComplete() {
  // The parser reads a header only once it is whole; until then its bytes
  // are checked as they come, so a fault is answered at once.
  const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  const HeaderScan scan = ScanHeader(bytes, header_scanned_);
  header_scanned_ = scan.resume;
  if (scan.fault.empty() && scan.end == std::string_view::npos) {
    if (bytes.size() >= core_.limits.max_header_bytes) {
      Refuse(431, "header over the limit", true);
      return false;
    }
    WaitForBytes();
    return false;
  }
  header_scanned_ = 0;
  // For the log line, whatever the parser later makes of them.
  const std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
  request_line_ = std::string(line.substr(0, 600));
  const size_t space = line.find(' ');
  method_ = std::string(line.substr(0, std::min<size_t>(space, 16)));
  if (space != std::string_view::npos) {
    const std::string_view rest = line.substr(space + 1);
    target_ = std::string(rest.substr(0, std::min<size_t>(rest.find(' '), 512)));
  }
  if (!scan.fault.empty()) {
    Refuse(400, scan.fault, true);
    return false;
  }
  return true;
}

bool HttpConnection::OnHeader() {
  const auto& message = parser_->get();
  method_ = std::string(message.method_string());
  target_ = std::string(message.target());
  if (message.version() < 10 || message.version() >= 20) {
    Refuse(505, "HTTP version not supported", true);
    return false;
  }
  // One Host, and in HTTP/1.1 always one: which site is meant must never be
  // left to a guess a proxy in front might make otherwise.
  const size_t hosts = message.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && message.version() == 11)) {
    Refuse(400, hosts > 1 ? "more than one Host" : "no Host", true);
    return false;
  }
  if (auto [status, why] = TransferCodingFault(message); status != 0) {
    Refuse(status, why, true);
    return false;
  }
  phase_ = Phase::kBody;
  body_start_ = Clock::now();
  if (!parser_->is_done() && message.version() == 11) {
    auto expect = message.find(http::field::expect);
    if (expect != message.end() && EqualsIgnoreCase(expect->value(), "100-continue")) {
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
  }
  return true;
}

HttpConnection::Clock::time_point HttpConnection::BodyDeadline() const {
  const auto& limits = core_.limits;
  // What came with the header counts too.
  const uint64_t received = parser_->get().body().size();
  auto allowance = std::chrono::milliseconds(
      limits.min_body_rate == 0 ? 0 : received * 1000 / limits.min_body_rate);
  return body_start_ + limits.body_timeout + allowance;
}

void HttpConnection::Dispatch() {
  phase_ = Phase::kHandling;
  NoDeadline();
  handled_start_ = Clock::now();
  auto& message = parser_->get();
  keep_alive_ = parser_->keep_alive();
  http10_ = message.version() == 10;
  head_request_ = message.method() == http::verb::head;
  ReceivedRequest received;
  HttpRequest& request = received.request;
  request.method = method_;
  request.target = target_;
  request.peer = peer_;
  request.headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  parser_.reset();
  if (buffer_.size() == 0) buffer_.shrink_to_fit();

  if (core_.quick && core_.quick(request)) {
    OnHandled(core_.Handle(received));
    return;
  }
  auto self = shared_from_this();
  bool queued = core_.workers.load()->TrySubmit([self, received = std::move(received)] {
    HttpResponse response = self->core_.Handle(received);
    asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
      self->OnHandled(std::move(response));
    });
  });
  if (!queued) {
    core_.refused_busy.fetch_add(1);
    Send(core_.Refusal(503), Answer::kListener, !keep_alive_ || draining_, false);
  }
}

void HttpConnection::OnHandled(HttpResponse response) {
  if (phase_ == Phase::kClosed) return;
  const bool log_it = !response.quiet;
  Send(std::move(response), Answer::kHandler, !keep_alive_ || draining_, log_it);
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
  if (close_after_ || draining_) {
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
  parser_.reset();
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
  parser_.reset();
}

std::chrono::microseconds HttpConnection::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      Clock::now() - (phase_ == Phase::kHandling ? handled_start_ : request_start_));
}

void HttpConnection::LogRequest(const HttpResponse& response, std::chrono::microseconds elapsed,
                                std::string_view note) const {
  core_.log(RequestLogLine({.peer = peer_,
                            .client = response.client,
                            .method = method_,
                            .target = target_,
                            .status = response.status,
                            .elapsed = elapsed,
                            .account_id = response.account_id,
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

}  // namespace quillmark::host
