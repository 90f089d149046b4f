// A `quillmark serve` process stopped by SIGTERM while a request is still
// arriving: the request is read to its end and answered, new connections
// are refused, and the process exits 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "killable_host.h"
#include "testing/test_support.h"

namespace quillmark::host::testing {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::TestDatabase;

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval wait{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST(StopTest, SigtermLetsTheRequestInFlightFinishThenExitsZero) {
  TestDatabase db;
  TempDir dir;
  KillableHost host(db.url(), dir.path() / "serve.log");
  host.Start();
  const std::string origin = "http://127.0.0.1:" + std::to_string(host.port());
  const std::string body = "username=nobody&password=not-the-password";

  const int fd = ConnectTo(host.port());
  ASSERT_GE(fd, 0);
  // The 100 Continue says the host has read the headers: the request is
  // under way when the signal comes.
  SendAll(fd, "POST /login HTTP/1.1\r\nHost: " + origin.substr(7) + "\r\nOrigin: " + origin +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
  char buf[64] = {};
  ASSERT_GT(recv(fd, buf, sizeof buf - 1, 0), 0);
  ASSERT_STREQ(buf, "HTTP/1.1 100 Continue\r\n\r\n");
  SendAll(fd, body.substr(0, 10));
  host.Signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (host.Log().find("quillmark: stopping") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(host.Log().find("quillmark: stopping"), std::string::npos) << host.Log();
  // Stopping: nobody new gets in.
  for (int tries = 0; tries < 300; ++tries) {
    const int late = ConnectTo(host.port());
    if (late < 0) break;
    close(late);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(ConnectTo(host.port()), 0);

  SendAll(fd, body.substr(10));
  const std::string answer = ReadToEnd(fd);
  close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(answer.find("用户名或密码错误"), std::string::npos);
  EXPECT_TRUE(host.WaitForExit()) << host.Log();
  EXPECT_NE(host.Log().find("quillmark: stopped\n"), std::string::npos) << host.Log();
}

}  // namespace
}  // namespace quillmark::host::testing
