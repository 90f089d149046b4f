// A fixture that runs the HTTP listener on an ephemeral loopback port with
// an echoing handler and a recognisable refusal page, and captures its
// log. A log line can be made to hold the event loop that writes it (as a
// log pipe that is full would), which lines up the races of a drain with
// what the loop has not yet read.
#ifndef QUILLMARK_TESTS_HTTP_LISTENER_FIXTURE_H_
#define QUILLMARK_TESTS_HTTP_LISTENER_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"
#include "raw_client.h"

namespace quillmark::http::testing {

// Answers with what it was asked: "METHOD TARGET[ BODY]".
HttpResponse Echo(const HttpRequest& request);

// The site's refusal page, recognisable by its header and body.
HttpResponse Refusal(int status);

// Expects the refusal page of `status`.
void ExpectRefusal(const std::optional<HttpResponse>& response, int status);

struct Trickle {
  const char* name;
  std::chrono::milliseconds header_timeout, body_timeout;
  size_t min_body_rate;
  std::string start, trickle;
  int chunks;
  int status;
};

struct Rejection {
  const char* name;
  std::string request;
  int status;
};

class ListenerTest : public ::testing::Test {
 protected:
  // Handlers that reach /block wait at gate_ until the test opens it.
  HttpResponse Blocking(const HttpRequest& request);

  void Start(ServerLimits limits, RequestHandler handler = Echo, RefusalHandler refuse = Refusal);
  void StartBlocking(ServerLimits limits, RefusalHandler refuse = Refusal);
  // Requests handled on the event loop, when set before Start.
  std::function<bool(const HttpRequest&)> quick_;
  // The log fields of answers without their own, when set before Start.
  DefaultLogFields default_log_fields_;

  static ServerLimits OneWorkerOneQueued();
  // The worker held at gate_ by `running`'s /block, the one place in the
  // queue taken by `queued`'s: the connection that sent a third request.
  RawClient OverfillQueue(RawClient& running, RawClient& queued);
  RawClient Connect(const char* source = nullptr) { return RawClient(server_->port(), source); }
  // A connection that has had one answer: accepted, and on its loop.
  RawClient Answered();
  HttpServer& server() { return *server_; }
  // Two loops, and on them three answered connections: with two loops,
  // connections are accepted on the first and handed out in turn, so the
  // 1st and 3rd live on the first loop, the 2nd on the second. Then the
  // first loop is held at the log line of the 1st's /stall, at `stall`.
  std::vector<RawClient> HoldFirstLoop(Gate& stall);

  // The first log line holding `text` holds the event loop that wrote it
  // at the returned gate.
  Gate& StallLogAt(std::string text);

  std::vector<std::string> LogWith(std::string_view text);
  // The once-a-second summary holding `text`, waited for up to 3 s.
  std::string AwaitLog(std::string_view text);

  // Sends `start`, then `trickle` every 100 ms until an answer comes or
  // `chunks` went; the answer is `status`: a 408 refusal and a clean close,
  // or a 200 echoing the whole body.
  void ExpectTrickled(const std::vector<Trickle>& cases);

  // What the parser rejects is answered by the refusal page, logged with
  // its status, and the connection closes cleanly after it.
  void ExpectRejections(const std::vector<Rejection>& cases);

  void TearDown() override;

  Gate gate_;

 private:
  struct Stall {
    std::string text;
    bool used = false;
    Gate gate;
  };

  void Record(std::string_view line);

  std::mutex log_mutex_;
  std::condition_variable log_changed_;
  std::vector<std::string> log_;
  std::vector<std::unique_ptr<Stall>> stalls_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace quillmark::http::testing

#endif  // QUILLMARK_TESTS_HTTP_LISTENER_FIXTURE_H_
