#include "http/compression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gunzip.h"
#include "http/parallel_gzip.h"

namespace quillmark::http {
namespace {

using testing::Gunzip;
using ::testing::HasSubstr;

// Table rows of category-page-like HTML whose names and ids vary, so no
// two stretches of it compress alike.
std::string PageLikeHtml(size_t size) {
  std::string html = "<table>\r\n";
  uint32_t seed = 12345;
  for (int row = 0; html.size() < size; ++row) {
    seed = seed * 1103515245 + 12345;
    html += "<tr><td class='c" + std::to_string(seed % 7) +
            "'><a href='?act=edit&id=" + std::to_string(row) + "'>栏目" +
            std::to_string(seed >> 11) + "</a></td><td>" + std::to_string(seed % 1000) +
            "</td></tr>\r\n";
  }
  html.resize(size);
  return html;
}

HttpRequest Accepting(std::vector<std::string> accept_encodings) {
  HttpRequest request;
  request.method = "GET";
  request.target = "/class";
  for (std::string& value : accept_encodings) {
    request.headers.emplace_back("Accept-Encoding", std::move(value));
  }
  return request;
}

HttpResponse HtmlResponse(std::string body, std::vector<std::string> parts = {}) {
  HttpResponse response;
  response.AddHeader("Content-Type", "text/html; charset=utf-8");
  response.body = std::move(body);
  response.body_parts = std::move(parts);
  return response;
}

// The body's parts, cut at `size` bytes each.
std::vector<std::string> Cut(const std::string& text, size_t size) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size(); at += size) parts.push_back(text.substr(at, size));
  return parts;
}

TEST(CompressionTest, BodiesComeBackByteForByte) {
  const std::string big = PageLikeHtml(5 * 1024 * 1024 + 7);
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> parts;
    bool in_pieces;  // compressed on several threads, sent as several parts
  };
  const Case cases[] = {
      {"small", PageLikeHtml(3000), {}, false},
      {"in parts", "<html><head>", {PageLikeHtml(20000), "", "</main></html>\n"}, false},
      {"several MB", big, {}, true},
      // Every piece's dictionary spans parts.
      {"several MB in 10 KB parts", "", Cut(big, 10000), true},
      {"several MB after a head", "<!DOCTYPE html>", {big, "\n</html>\n"}, true},
  };
  GzipHelpers helpers;
  helpers.Start(3);
  for (const Case& c : cases) {
    HttpResponse response = HtmlResponse(c.body, c.parts);
    const std::string plain = response.WholeBody();
    CompressForClient(Accepting({"gzip"}), response, &helpers);
    ASSERT_NE(response.Header("Content-Encoding"), nullptr) << c.name;
    EXPECT_EQ(*response.Header("Content-Encoding"), "gzip") << c.name;
    EXPECT_EQ(response.body_parts.size() > 1, c.in_pieces) << c.name;
    const std::string gzip = response.WholeBody();
    EXPECT_LT(gzip.size() * 3, plain.size()) << c.name;
    EXPECT_TRUE(Gunzip(gzip) == plain) << c.name;
  }
  EXPECT_EQ(Gunzip(Gzip("")), "");
  EXPECT_EQ(Gunzip(Gzip(big)), big);
}

// A range nobody runs at once only costs its flush and dictionary: a page
// is cut for the threads there are, the caller's one included.
TEST(CompressionTest, ABodyIsCutInNoMoreRangesThanThreadsToTakeThem) {
  const std::string big = PageLikeHtml(5 * 1024 * 1024 + 7);
  struct Case {
    unsigned helpers;
    bool stopped;  // the helpers started and stopped again
    size_t most_parts;
  };
  const Case cases[] = {
      {0, false, 0},  // all of it in `body`, on this thread
      {1, false, 2}, {3, false, 4}, {14, false, 15}, {3, true, 0},
  };
  for (const Case& c : cases) {
    GzipHelpers helpers;
    helpers.Start(c.helpers);
    if (c.stopped) helpers.Stop();
    EXPECT_EQ(helpers.size(), c.stopped ? 0 : c.helpers);
    HttpResponse response = HtmlResponse(big);
    CompressForClient(Accepting({"gzip"}), response, &helpers);
    EXPECT_LE(response.body_parts.size(), c.most_parts) << c.helpers;
    EXPECT_EQ(response.body_parts.size() > 1, c.most_parts > 1) << c.helpers;
    EXPECT_TRUE(Gunzip(response.WholeBody()) == big) << c.helpers;
  }
  // Without helpers, too.
  HttpResponse alone = HtmlResponse(big);
  CompressForClient(Accepting({"gzip"}), alone);
  EXPECT_TRUE(alone.body_parts.empty());
  EXPECT_TRUE(Gunzip(alone.WholeBody()) == big);
}

// Pages compressed at once by several handlers share the helpers; each
// comes back whole, and the helpers stop with none left waiting.
TEST(CompressionTest, HandlersCompressingAtOnceShareTheHelpers) {
  const std::string big = PageLikeHtml(2 * 1024 * 1024 + 3);
  GzipHelpers helpers;
  helpers.Start(2);
  std::vector<std::string> inflated(6);
  std::vector<std::thread> handlers;
  for (std::string& out : inflated) {
    handlers.emplace_back([&] {
      HttpResponse response = HtmlResponse(big);
      CompressForClient(Accepting({"gzip"}), response, &helpers);
      out = Gunzip(response.WholeBody());
    });
  }
  for (std::thread& handler : handlers) handler.join();
  helpers.Stop();
  for (const std::string& out : inflated) EXPECT_TRUE(out == big);
}

TEST(CompressionTest, AcceptEncodingDecides) {
  struct Case {
    std::vector<std::string> headers;
    bool gzip;
  };
  const Case cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"GZip"}, true},
      {{"x-gzip"}, true},
      {{"gzip, deflate, br"}, true},
      {{"br , gzip ;Q=0.8"}, true},
      {{"deflate, gzip;q=0.001"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000"}, false},
      {{"gzip;q=1.5"}, false},  // not a q-value: the element doesn't count
      {{"gzip;q=high"}, false},
      {{"gzipped"}, false},
      {{"*"}, true},
      {{"*;q=0"}, false},
      {{"gzip;q=0, *"}, false},  // named and refused, whatever "*" says
      {{"identity"}, false},
      {{"br, identity"}, false},
      {{"gzip;q=0.5, identity"}, false},  // identity preferred
      {{"gzip, identity;q=0.5"}, true},
      {{"br", "gzip"}, true},  // a second header continues the list
  };
  for (const Case& c : cases) {
    HttpResponse response = HtmlResponse(PageLikeHtml(2000));
    HttpRequest request = Accepting(c.headers);
    EXPECT_EQ(AcceptsGzip(request), c.gzip) << ::testing::PrintToString(c.headers);
    CompressForClient(request, response);
    EXPECT_EQ(response.Header("Content-Encoding") != nullptr, c.gzip)
        << ::testing::PrintToString(c.headers);
    ASSERT_NE(response.Header("Vary"), nullptr);
    EXPECT_EQ(*response.Header("Vary"), "Accept-Encoding");
  }
}

TEST(CompressionTest, OnlyTextBodiesOverOneKilobyteAreCompressed) {
  struct Case {
    const char* name;
    int status;
    const char* content_type;  // nullptr: none
    size_t size;
    const char* encoding;  // an encoding the response already has
    bool vary;
    bool compressed;
  };
  const Case cases[] = {
      {"page", 200, "text/html; charset=utf-8", 1025, nullptr, true, true},
      {"stylesheet", 200, "Text/CSS", 5000, nullptr, true, true},
      {"text", 503, "text/plain; charset=utf-8", 5000, nullptr, true, true},
      {"1 KB exactly", 200, "text/html", 1024, nullptr, true, false},
      {"already encoded", 200, "text/css", 5000, "gzip", true, false},
      {"not modified", 304, "text/html", 5000, nullptr, true, false},
      {"no content", 204, nullptr, 0, nullptr, false, false},
      {"not text", 200, "application/octet-stream", 5000, nullptr, false, false},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.status = c.status;
    if (c.content_type != nullptr) response.AddHeader("Content-Type", c.content_type);
    if (c.encoding != nullptr) response.AddHeader("Content-Encoding", c.encoding);
    response.body = PageLikeHtml(c.size);
    CompressForClient(Accepting({"gzip"}), response);
    EXPECT_EQ(response.Header("Vary") != nullptr, c.vary) << c.name;
    EXPECT_EQ(response.BodySize() != c.size, c.compressed) << c.name;
    const std::string* encoding = response.Header("Content-Encoding");
    EXPECT_EQ(encoding != nullptr && *encoding == "gzip", c.compressed || c.encoding != nullptr)
        << c.name;
  }
  // A Vary the handler set gains the coding, once.
  HttpResponse varied = HtmlResponse("x");
  varied.AddHeader("Vary", "Cookie");
  CompressForClient(Accepting({}), varied);
  CompressForClient(Accepting({}), varied);
  EXPECT_EQ(*varied.Header("Vary"), "Cookie, Accept-Encoding");
}

}  // namespace
}  // namespace quillmark::http
