// A `quillmark serve` process stopped by SIGTERM while a request is still
// arriving: the request is read to its end and answered, new connections
// are refused, and the process exits 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "http/raw_client.h"
#include "killable_host.h"
#include "testing/test_support.h"

namespace quillmark::web::testing {
namespace {

using http::testing::RawClient;

using quillmark::testing::TempDir;
using quillmark::testing::TestDatabase;

TEST(StopTest, SigtermLetsTheRequestInFlightFinishThenExitsZero) {
  TestDatabase db;
  TempDir dir;
  KillableHost host(db.url(), dir.path() / "serve.log");
  host.Start();
  const std::string origin = "http://127.0.0.1:" + std::to_string(host.port());
  const std::string body = "username=nobody&password=not-the-password";

  RawClient client(host.port());
  ASSERT_TRUE(client.connected());
  // The 100 Continue says the host has read the headers: the request is
  // under way when the signal comes.
  ASSERT_TRUE(
      client.Send("POST /login HTTP/1.1\r\nHost: " + origin.substr(7) + "\r\nOrigin: " + origin +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
  std::optional<http::HttpResponse> go_on = client.Read();
  ASSERT_TRUE(go_on.has_value()) << client.error();
  ASSERT_EQ(go_on->status, 100);
  ASSERT_TRUE(client.Send(body.substr(0, 10)));
  host.Signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (host.Log().find("quillmark: stopping") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(host.Log().find("quillmark: stopping"), std::string::npos) << host.Log();
  // Stopping: nobody new gets in.
  for (int tries = 0; tries < 300 && RawClient(host.port()).connected(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(RawClient(host.port()).connected());

  ASSERT_TRUE(client.Send(body.substr(10)));
  std::optional<http::HttpResponse> answer = client.Read();
  ASSERT_TRUE(answer.has_value()) << client.error();
  EXPECT_EQ(answer->status, 200);
  const std::string* connection = answer->Header("Connection");
  EXPECT_TRUE(connection != nullptr && *connection == "close");
  EXPECT_NE(answer->body.find("用户名或密码错误"), std::string::npos);
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_TRUE(host.WaitForExit()) << host.Log();
  EXPECT_NE(host.Log().find("quillmark: stopped\n"), std::string::npos) << host.Log();
}

}  // namespace
}  // namespace quillmark::web::testing
