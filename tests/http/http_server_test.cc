// The listener's text handling: the listen address it binds and the log
// text it writes.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <string>

#include "quillmark/errors.h"

namespace quillmark::http {
namespace {

TEST(HttpServerTextTest, ListenAddresses) {
  ListenAddress v4 = ParseListenAddress("127.0.0.1:8080");
  EXPECT_EQ(v4.host, "127.0.0.1");
  EXPECT_EQ(v4.port, 8080);
  EXPECT_FALSE(v4.ipv6);
  ListenAddress v6 = ParseListenAddress("[::1]:0");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_TRUE(v6.ipv6);
  EXPECT_EQ(ParseListenAddress("localhost:80").host, "127.0.0.1");
  EXPECT_EQ(ParseListenAddress("0.0.0.0:80").host, "0.0.0.0");
  for (const char* bad : {"", "8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                          "example.com:80", "[::1]8080", "[::1]", "1.2.3:80"}) {
    EXPECT_THROW(ParseListenAddress(bad), Error) << bad;
  }
}

TEST(HttpServerTextTest, LogTextStaysOnOneLine) {
  EXPECT_EQ(LogSafe("GET /a\r\nX: y"), "GET /a\\x0d\\x0aX: y");
  EXPECT_EQ(LogSafe(std::string(300, 'a'), 10), "aaaaaaaaaa...");
}

}  // namespace
}  // namespace quillmark::http
