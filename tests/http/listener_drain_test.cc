// The HTTP listener's drain and stop, spoken to over raw sockets. A log
// line that holds the event loop still (see ListenerTest::StallLogAt)
// lines up the races of a drain with what the loop has not yet read.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "http/http_server.h"
#include "listener_fixture.h"
#include "raw_client.h"

namespace quillmark::http::testing {
namespace {

using namespace std::chrono_literals;

// A drain closes the idle connections and the listening socket at once,
// lets the request in flight finish with Connection: close, and says
// whether everything closed within its grace.
TEST_F(ListenerTest, DrainLetsTheRequestInFlightFinish) {
  ServerLimits limits;
  // One loop: the listening socket is closed before the idle connection.
  limits.io_threads = 1;
  StartBlocking(limits);
  RawClient busy = Connect();
  RawClient idle = Answered();
  ASSERT_TRUE(busy.Send(Get("/block")));
  ASSERT_TRUE(gate_.Arrived(1));
  auto drained = std::async(std::launch::async, [this] { return server().Drain(5s); });
  EXPECT_EQ(idle.ReadToEnd(), "");
  RawClient late = Connect();
  EXPECT_FALSE(late.connected());
  EXPECT_EQ(late.connect_error(), ECONNREFUSED);
  gate_.Open();
  std::optional<HttpResponse> response = busy.Read();
  ASSERT_TRUE(response.has_value()) << busy.error();
  EXPECT_EQ(response->body, "GET /block");
  EXPECT_TRUE(Closes(*response));
  EXPECT_EQ(busy.ReadToEnd(), "");
  busy.Close();
  EXPECT_TRUE(drained.get());
  server().Stop();
  server().Stop();
}

TEST_F(ListenerTest, DrainPastItsGraceSaysSo) {
  StartBlocking(ServerLimits());
  RawClient busy = Connect();
  ASSERT_TRUE(busy.Send(Get("/block")));
  ASSERT_TRUE(gate_.Arrived(1));
  EXPECT_FALSE(server().Drain(200ms));
  gate_.Open();
  std::optional<HttpResponse> response = busy.Read();
  ASSERT_TRUE(response.has_value()) << busy.error();
  EXPECT_TRUE(Closes(*response));
  server().Stop();
}

// The two tests below hold the accepting loop still at a log line (see
// HoldFirstLoop); the connection on the other loop witnesses the drain
// reaching the connections by being closed. What the held loop has not
// read waits in the kernel meanwhile, in order.

// A connection whose accept was already under way when the drain began is
// drained as well, and doesn't keep the drain from finishing.
TEST_F(ListenerTest, DrainClosesAConnectionAcceptedAsItBegins) {
  Gate& stall = StallLogAt("GET /stall ");
  Gate& refusal = StallLogAt(" 400 ");
  std::vector<RawClient> clients = HoldFirstLoop(stall);
  RawClient& stalling = clients[0];
  RawClient& witness = clients[1];
  RawClient& bad = clients[2];
  ASSERT_TRUE(bad.Send("NOT A REQUEST\r\n\r\n"));
  RawClient late = Connect();  // complete in the kernel, not yet accepted
  ASSERT_TRUE(late.connected());
  stall.Open();
  // The loop read both in one go; it now holds at the 400's line, and the
  // accept of `late` comes next.
  ASSERT_TRUE(refusal.Arrived(1));
  auto drained = std::async(std::launch::async, [this] { return server().Drain(2s); });
  EXPECT_EQ(witness.ReadToEnd(), "");
  refusal.Open();
  EXPECT_TRUE(stalling.Read().has_value());
  stalling.Close();
  ExpectRefusal(bad.Read(), 400);
  bad.Close();
  EXPECT_TRUE(drained.get()) << "the connection accepted as the drain began is still open";
}

// A request that has arrived but was not yet read when the drain reached
// its connection gets an answer or an orderly close, never a reset.
TEST_F(ListenerTest, DrainNeverResetsARequestItHasNotRead) {
  Gate& stall = StallLogAt("GET /stall ");
  std::vector<RawClient> clients = HoldFirstLoop(stall);
  RawClient& stalling = clients[0];
  RawClient& witness = clients[1];
  RawClient& waiting = clients[2];
  ASSERT_TRUE(waiting.Send(Get("/unread")));
  auto drained = std::async(std::launch::async, [this] { return server().Drain(2s); });
  EXPECT_EQ(witness.ReadToEnd(), "");
  stall.Open();
  std::optional<HttpResponse> response = waiting.Read();
  if (response.has_value()) {
    EXPECT_TRUE(Closes(*response));
    EXPECT_EQ(waiting.ReadToEnd(), "");
  } else {
    EXPECT_EQ(waiting.error(), "EOF");
  }
  waiting.Close();
  EXPECT_TRUE(stalling.Read().has_value());
  stalling.Close();
  EXPECT_TRUE(drained.get());
}

}  // namespace
}  // namespace quillmark::http::testing
