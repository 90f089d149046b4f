#include "http/request_framer.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <iterator>
#include <utility>
#include <vector>

#include "runtime/ascii.h"

namespace quillmark::http {

namespace beast_http = boost::beast::http;
using boost::system::error_code;

namespace {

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
std::pair<int, std::string_view> TransferCodingFault(const beast_http::fields& fields) {
  std::vector<std::string_view> codings;
  for (const auto& field : fields) {
    if (field.name() != beast_http::field::transfer_encoding) continue;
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

// The status a request the parser can't read is refused with.
int StatusOf(const error_code& ec) {
  if (ec == beast_http::error::header_limit) return 431;
  if (ec == beast_http::error::body_limit) return 413;
  return 400;
}

// "HTTP/2.0" and the like: a version well formed but not ours.
bool OtherHttpVersion(std::string_view request_line) {
  const std::string_view version = request_line.substr(request_line.rfind(' ') + 1);
  return version.size() == 8 && version.starts_with("HTTP/") &&
         (version[5] >= '0' && version[5] <= '9') && version[6] == '.' &&
         (version[7] >= '0' && version[7] <= '9') && version[5] != '1';
}

}  // namespace

RequestFramer::Step RequestFramer::Feed(boost::beast::flat_buffer& buffer) {
  if (status_ != 0) return Step::kFault;
  if (!parser_) {
    if (buffer.size() == 0) return Step::kMore;
    parser_.emplace();
    parser_->eager(true);
    parser_->header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
    parser_->body_limit(limits_.max_body_bytes);
  }
  if (!header_seen_) {
    Step step;
    const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (!HeaderArrived(bytes, step)) return step;
  }
  if (!in_body_) {
    // The parser gets the header alone: what follows it (a body, the next
    // request, or nothing yet) must not change how the header reads.
    error_code ec;
    const size_t used = parser_->put(boost::asio::buffer(buffer.data().data(), header_end_), ec);
    buffer.consume(used);
    if (!parser_->is_header_done()) {
      // Wanting more than a whole header holds means it is malformed.
      if (!ec || ec == beast_http::error::need_more) return Fault(400, "malformed header");
      if (ec == beast_http::error::bad_version && OtherHttpVersion(request_line_)) {
        return Fault(505, "HTTP version not supported");
      }
      return Fault(StatusOf(ec), ec.message());
    }
    in_body_ = true;
    return CheckHeader();
  }
  for (;;) {
    if (parser_->is_done()) return Step::kDone;
    if (buffer.size() == 0) return Step::kMore;
    error_code ec;
    const size_t used = parser_->put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == beast_http::error::need_more) return Step::kMore;
    if (ec) return Fault(StatusOf(ec), ec.message());
    if (used == 0) return Step::kMore;
  }
}

bool RequestFramer::HeaderArrived(std::string_view bytes, Step& step) {
  // The parser reads a header only once it is whole; until then its bytes
  // are checked as they come, so a fault is answered at once.
  // Only as far as the limit: what lies past it must not decide whether
  // the answer is 400 or 431, since a cut may stop the bytes short of it.
  const HeaderScan scan = ScanHeader(bytes.substr(0, limits_.max_header_bytes), header_scanned_);
  header_scanned_ = scan.resume;
  if (scan.fault.empty() && scan.end == std::string_view::npos) {
    step = bytes.size() >= limits_.max_header_bytes ? Fault(431, "header over the limit")
                                                    : Step::kMore;
    return false;
  }
  header_seen_ = true;
  header_end_ = scan.end;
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
    step = Fault(400, scan.fault);
    return false;
  }
  return true;
}

RequestFramer::Step RequestFramer::CheckHeader() {
  const auto& message = parser_->get();
  method_ = std::string(message.method_string());
  target_ = std::string(message.target());
  if (message.version() < 10 || message.version() >= 20) {
    return Fault(505, "HTTP version not supported");
  }
  // One Host, and in HTTP/1.1 always one: which site is meant must never be
  // left to a guess a proxy in front might make otherwise.
  const size_t hosts = message.count(beast_http::field::host);
  if (hosts > 1 || (hosts == 0 && message.version() == 11)) {
    return Fault(400, hosts > 1 ? "more than one Host" : "no Host");
  }
  if (auto [status, why] = TransferCodingFault(message); status != 0) return Fault(status, why);
  return Step::kHeader;
}

RequestFramer::Step RequestFramer::Fault(int status, std::string_view why) {
  status_ = status;
  why_ = std::string(why);
  return Step::kFault;
}

bool RequestFramer::WantsContinue() const {
  if (!parser_ || !in_body_ || parser_->is_done()) return false;
  const auto& message = parser_->get();
  if (message.version() != 11) return false;
  auto expect = message.find(beast_http::field::expect);
  return expect != message.end() && EqualsIgnoreCase(expect->value(), "100-continue");
}

HttpRequest RequestFramer::Take(bool& keep_alive) {
  auto& message = parser_->get();
  // An HTTP/1.0 sender of Transfer-Encoding framed its message in a way its
  // own version doesn't know: whatever follows on the connection is not
  // to be trusted as the next request.
  keep_alive = parser_->keep_alive() && !(message.version() == 10 &&
                                          message.count(beast_http::field::transfer_encoding) > 0);
  HttpRequest request;
  request.method = method_;
  request.target = target_;
  request.headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  Reset();
  return request;
}

void RequestFramer::Reset() {
  parser_.reset();
  header_scanned_ = 0;
  header_seen_ = false;
  header_end_ = 0;
  in_body_ = false;
  status_ = 0;
  why_.clear();
  request_line_.clear();
  method_.clear();
  target_.clear();
}

}  // namespace quillmark::http
