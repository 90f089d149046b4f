// The request framer, fed the same bytes whole and cut at places the input
// chooses: the steps it takes must be the same however the bytes arrive.
//
// Input: two bytes choosing the cuts (a stride and a first cut), then the
// bytes of the connection.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/request_framer.h"

namespace quillmark::fuzz {
namespace {

// Small limits, so that the limits' own paths are reached too.
constexpr http::FramingLimits kLimits{.max_header_bytes = 512, .max_body_bytes = 1024};

// Served requests as "method target body", a refusal as its status, and
// "close" where a connection would close; nothing after the first close.
std::vector<std::string> Frame(std::string_view bytes, const std::vector<size_t>& cuts) {
  http::RequestFramer framer(kLimits);
  boost::beast::flat_buffer buffer;
  std::vector<std::string> steps;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    const std::string_view piece = bytes.substr(from, to - from);
    from = to;
    boost::asio::buffer_copy(buffer.prepare(piece.size()),
                             boost::asio::buffer(piece.data(), piece.size()));
    buffer.commit(piece.size());
    for (;;) {
      const http::RequestFramer::Step step = framer.Feed(buffer);
      if (step == http::RequestFramer::Step::kMore) break;
      if (step == http::RequestFramer::Step::kHeader) continue;
      if (step == http::RequestFramer::Step::kFault) {
        steps.push_back(std::to_string(framer.status()));
        steps.push_back("close");
        return steps;
      }
      bool keep_alive = false;
      const http::HttpRequest request = framer.Take(keep_alive);
      steps.push_back(request.method + " " + request.target + " " + request.body);
      if (!keep_alive) {
        steps.push_back("close");
        return steps;
      }
    }
  }
  return steps;
}

std::string Joined(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& step : steps) out += Shown(step) + "\n";
  return out;
}

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark::fuzz;
  if (size < 2) return 0;
  const size_t stride = data[0] + 1;
  const size_t first = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<size_t> cuts;
  for (size_t at = first % (bytes.size() + 1); at < bytes.size(); at += stride) {
    if (at > 0) cuts.push_back(at);
  }
  const std::vector<std::string> whole = Frame(bytes, {});
  const std::vector<std::string> cut = Frame(bytes, cuts);
  FUZZ_CHECK(cut == whole, "whole:\n" + Joined(whole) + "cut every " + std::to_string(stride) +
                               " bytes from " + std::to_string(first) + ":\n" + Joined(cut));
  return 0;
}
