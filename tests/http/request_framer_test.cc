// The framer fed the same bytes cut in every way: what it makes of them
// never depends on where the cuts fall.
#include "http/request_framer.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>
#include <vector>

#include "framing_cases.h"

namespace quillmark::http::testing {
namespace {

// What a connection would do with `pieces` arriving one by one: each
// request served ("200 METHOD TARGET BODY"), each refusal ("STATUS"), each
// close ("close"); it stops at the first close.
std::vector<std::string> Frame(const std::vector<std::string>& pieces) {
  RequestFramer framer(
      {.max_header_bytes = kFramingHeaderLimit, .max_body_bytes = kFramingBodyLimit});
  boost::beast::flat_buffer buffer;
  std::vector<std::string> steps;
  for (const std::string& piece : pieces) {
    boost::asio::buffer_copy(buffer.prepare(piece.size()), boost::asio::buffer(piece));
    buffer.commit(piece.size());
    for (;;) {
      const RequestFramer::Step step = framer.Feed(buffer);
      if (step == RequestFramer::Step::kMore) break;
      if (step == RequestFramer::Step::kHeader) continue;
      if (step == RequestFramer::Step::kFault) {
        steps.push_back(std::to_string(framer.status()));
        steps.push_back("close");
        return steps;
      }
      bool keep_alive = false;
      const HttpRequest request = framer.Take(keep_alive);
      steps.push_back("200 " + request.method + " " + request.target + " " + request.body);
      if (!keep_alive) {
        steps.push_back("close");
        return steps;
      }
    }
  }
  return steps;
}

TEST(RequestFramerTest, TheCutsOfARequestNeverChangeWhatItFramesAs) {
  for (const FramingCase& c : FramingCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> whole = Frame({c.bytes});
    ASSERT_EQ(whole.size(), c.answers.size() + 1);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(whole[i].substr(0, 3), std::to_string(c.answers[i])) << whole[i].substr(0, 80);
    }
    EXPECT_EQ(whole.back(), "close");
    for (const std::vector<std::string>& cut : Cuts(c.bytes)) {
      const std::vector<std::string> steps = Frame(cut);
      ASSERT_EQ(steps, whole) << "cut into " << cut.size() << " pieces, the first of "
                              << cut.front().size() << " bytes";
    }
  }
}

TEST(RequestFramerTest, WhatItServesIsTheRequestAsSent) {
  EXPECT_EQ(Frame({FramingCases()[1].bytes}),
            (std::vector<std::string>{"200 POST /f a\nb\nc", "close"}));
  EXPECT_EQ(Frame({FramingCases()[5].bytes}),
            (std::vector<std::string>{"200 POST /c ab", "200 GET /next ", "close"}));
}

}  // namespace
}  // namespace quillmark::http::testing
