// The listener's text handling: the listen address it binds and the log
// text it writes; and the threads it runs.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/parallel_gzip.h"
#include "quillmark/errors.h"
#include "runtime/usable_cpus.h"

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

TEST(HttpServerThreadsTest, DefaultCountsFollowTheUsableCpus) {
  const struct {
    unsigned cpus;
    unsigned workers;
    unsigned io_threads;
    unsigned gzip_helpers;
  } cases[] = {
      {0, 2, 1, 0},  // taken as one
      {1, 2, 1, 0},    {3, 6, 1, 2},    {4, 8, 1, 3},     {5, 10, 2, 4},
      {15, 30, 4, 14}, {24, 48, 6, 23}, {64, 128, 6, 63},
  };
  for (const auto& c : cases) {
    const ThreadCounts counts = DefaultThreadCounts(c.cpus);
    EXPECT_EQ(counts.workers, c.workers) << c.cpus;
    EXPECT_EQ(counts.io_threads, c.io_threads) << c.cpus;
    EXPECT_EQ(counts.gzip_helpers, c.gzip_helpers) << c.cpus;
  }
  EXPECT_EQ(DefaultWorkers(), DefaultThreadCounts(UsableCpus()).workers);
}

// The server's gzip helpers are its own: none before Start or after Stop.
TEST(HttpServerThreadsTest, GzipHelpersRunFromStartToStop) {
  const std::optional<unsigned> cases[] = {2, 0, std::nullopt};
  for (const std::optional<unsigned>& helpers : cases) {
    ServerLimits limits;
    limits.workers = 1;
    limits.io_threads = 1;
    limits.gzip_helpers = helpers;
    HttpServer server(
        limits, [](const HttpRequest&) { return HttpResponse(); }, nullptr, nullptr);
    EXPECT_EQ(server.gzip_helpers().size(), 0u);
    server.Start("127.0.0.1:0");
    EXPECT_EQ(server.gzip_helpers().size(),
              helpers.value_or(DefaultThreadCounts(UsableCpus()).gzip_helpers));
    server.Stop();
    EXPECT_EQ(server.gzip_helpers().size(), 0u);
  }
}

}  // namespace
}  // namespace quillmark::http
