// Where one request ends in the bytes of a connection, and whether it may
// be served at all. The framer is fed whatever has arrived, in pieces of
// any size, and decides by what it has taken so far, never by how the
// pieces were cut: the same bytes give the same steps however TCP split
// them.
#ifndef QUILLMARK_HTTP_REQUEST_FRAMER_H_
#define QUILLMARK_HTTP_REQUEST_FRAMER_H_

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_message.h"

namespace quillmark::http {

// A request body kept as a string that grows with what arrives: a declared
// length reserves nothing, so a slow sender holds only what it sent.
struct ReceivedBody {
  using value_type = std::string;
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      size_t added = 0;
      for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(buffer.data()), buffer.size());
        added += buffer.size();
      }
      ec = {};
      return added;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

struct FramingLimits {
  size_t max_header_bytes = 64 * 1024;  // the request line and the headers
  size_t max_body_bytes = 1 << 20;
};

class RequestFramer {
 public:
  enum class Step {
    kMore,    // everything given was taken; waiting for more bytes
    kHeader,  // the header is whole and sound; Feed again for the body
    kDone,    // the request is whole: Take it
    kFault,   // refuse with status() and close
  };

  explicit RequestFramer(FramingLimits limits) : limits_(limits) {}

  // Takes what it can of `buffer` (consuming it) toward the current
  // request, starting one when none is under way. The bytes after a whole
  // request stay in `buffer`, for the next.
  Step Feed(boost::beast::flat_buffer& buffer);

  // A request is under way: its first byte has been fed.
  bool started() const { return parser_.has_value(); }
  bool in_body() const { return in_body_; }
  int status() const { return status_; }
  std::string_view why() const { return why_; }
  // As far as the request line was read, for the log ("-" before that).
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // Once the header is whole.
  const boost::beast::http::request<ReceivedBody>& message() const { return parser_->get(); }
  // The body's bytes so far.
  size_t body_received() const { return parser_ ? parser_->get().body().size() : 0; }
  // Whether the client asked for 100 Continue and has not sent the body yet.
  bool WantsContinue() const;

  // After kDone: the request, moved out, and whether the connection may
  // carry another one after its answer. The framer is ready for the next.
  HttpRequest Take(bool& keep_alive);
  // Forgets the request under way.
  void Reset();

 private:
  using Parser = boost::beast::http::request_parser<ReceivedBody>;

  // The header phase: true once the header is whole and its bytes sound.
  bool HeaderArrived(std::string_view bytes, Step& step);
  // The header as the parser read it, checked: kHeader or kFault.
  Step CheckHeader();
  Step Fault(int status, std::string_view why);

  const FramingLimits limits_;
  std::optional<Parser> parser_;
  size_t header_scanned_ = 0;  // where the search for the header's end resumes
  bool header_seen_ = false;   // the blank line has arrived
  size_t header_end_ = 0;      // just past it, in the bytes not yet taken
  bool in_body_ = false;       // the header was taken and checked
  int status_ = 0;
  std::string why_;
  std::string request_line_;
  std::string method_;
  std::string target_;
};

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_REQUEST_FRAMER_H_
