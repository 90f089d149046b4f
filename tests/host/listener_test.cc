// The HTTP listener spoken to over raw sockets: its per-phase deadlines,
// the 503s of a full queue and of the connection caps, the framing the
// parser enforces, and a drained stop. A log sink that can hold the event
// loop still (as a log pipe that is full would) lines up the races of a
// drain with what the loop has not yet read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/http_server.h"

namespace quillmark::host {
namespace {

using namespace std::chrono_literals;

// A client socket that reads answers byte-exact. A read gives up after
// 10 s, so a listener that never answers fails a test instead of hanging it.
class RawClient {
 public:
  // Connects to 127.0.0.1:port, from `source` (another 127/8 address) if
  // given, with a receive buffer of that size if given.
  explicit RawClient(uint16_t port, const char* source = nullptr, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to = from;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    bool ok = true;
    if (source != nullptr) {
      inet_pton(AF_INET, source, &from.sin_addr);
      ok = bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    }
    if (!ok || connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      connect_error_ = errno;
      Close();
    }
  }
  RawClient(RawClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        connect_error_(other.connect_error_),
        pending_(std::move(other.pending_)),
        error_(std::move(other.error_)) {}
  ~RawClient() { Close(); }

  bool connected() const { return fd_ >= 0; }
  int connect_error() const { return connect_error_; }
  // What ended the last read that came up short: "EOF", "timed out" or errno's text.
  const std::string& error() const { return error_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // True when an answer (or the end) is waiting, after at most `wait`.
  bool Readable(std::chrono::milliseconds wait) {
    if (!pending_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  // One response: a bodiless one for HEAD, 1xx, 204 and 304, else as long
  // as its Content-Length. Nothing when the connection ends first.
  std::optional<HttpResponse> Read(bool head = false) {
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    std::string text = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    HttpResponse response;
    if (!text.starts_with("HTTP/1.1 ") || text.size() < 12) {
      error_ = "not a status line: " + text.substr(0, 40);
      return std::nullopt;
    }
    response.status = std::stoi(text.substr(9, 3));
    for (size_t at = text.find("\r\n") + 2; at < text.size();) {
      size_t eol = text.find("\r\n", at);
      std::string line = text.substr(at, eol - at);
      size_t colon = line.find(':');
      size_t value = line.find_first_not_of(' ', colon + 1);
      response.AddHeader(line.substr(0, colon),
                         value == std::string::npos ? "" : line.substr(value));
      at = eol + 2;
    }
    const int status = response.status;
    if (head || status < 200 || status == 204 || status == 304) return response;
    const std::string* length = response.Header("Content-Length");
    size_t size = length == nullptr ? 0 : std::stoul(*length);
    while (pending_.size() < size) {
      if (!Fill()) return std::nullopt;
    }
    response.body = pending_.substr(0, size);
    pending_.erase(0, size);
    return response;
  }

  // Whatever comes until the end: "" when the listener closed cleanly
  // after its answers, and "<why>" appended when the end was not an EOF.
  std::string ReadToEnd() {
    while (Fill()) {
    }
    std::string rest = std::exchange(pending_, {});
    if (error_ != "EOF") rest += "<" + error_ + ">";
    return rest;
  }

 private:
  bool Fill() {
    char buf[16384];
    ssize_t n;
    do {
      n = fd_ < 0 ? -1 : recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      error_ = "EOF";
    } else {
      error_ = errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : std::strerror(errno);
    }
    return false;
  }

  int fd_ = -1;
  int connect_error_ = 0;
  std::string pending_;
  std::string error_;
};

// Holds whoever passes until the test opens it, and counts them. Every
// wait gives up after 10 s so that a fault fails rather than hangs.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool Arrived(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

// Answers with what it was asked: "METHOD TARGET[ BODY]".
HttpResponse Echo(const ReceivedRequest& received) {
  const HttpRequest& request = received.request;
  HttpResponse response;
  response.AddHeader("Content-Type", "text/plain");
  response.body = request.method + " " + request.target;
  if (!request.body.empty()) response.body += " " + request.body;
  return response;
}

// The body of the next answer on `client`, or why none came.
std::string Answer(RawClient& client) {
  std::optional<HttpResponse> response = client.Read();
  return response.has_value() ? response->body : "<no answer: " + client.error() + ">";
}

// The body of the answer to a GET of `target`.
std::string Ask(RawClient& client, std::string_view target) {
  if (!client.Send(Get(target))) return "<not sent>";
  return Answer(client);
}

bool Closes(const HttpResponse& response) {
  const std::string* connection = response.Header("Connection");
  return connection != nullptr && *connection == "close";
}

// The site's refusal page, recognisable by its header and body.
HttpResponse Refusal(int status) {
  HttpResponse response;
  response.AddHeader("X-Refusal", "yes");
  response.body = "refused " + std::to_string(status);
  return response;
}

// Expects the refusal page of `status`.
void ExpectRefusal(const std::optional<HttpResponse>& response, int status) {
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, status);
  EXPECT_EQ(response->body, "refused " + std::to_string(status));
  const std::string* mark = response->Header("X-Refusal");
  EXPECT_TRUE(mark != nullptr && *mark == "yes");
  const std::string* retry = response->Header("Retry-After");
  EXPECT_EQ(retry != nullptr, status == 503);
}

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
  HttpResponse Blocking(const ReceivedRequest& received) {
    if (received.request.target == "/block") gate_.Pass();
    return Echo(received);
  }

  void Start(ServerLimits limits, RequestHandler handler = Echo, RefusalHandler refuse = Refusal) {
    if (server_ != nullptr) server_->Stop();
    server_.reset();
    {
      std::lock_guard lock(log_mutex_);
      log_.clear();
    }
    server_ = std::make_unique<HttpServer>(limits, std::move(handler), std::move(refuse),
                                           [this](std::string_view line) { Record(line); });
    if (quick_) server_->HandleOnEventLoop(quick_);
    server_->Start("127.0.0.1:0");
  }
  void StartBlocking(ServerLimits limits, RefusalHandler refuse = Refusal) {
    Start(
        limits, [this](const ReceivedRequest& received) { return Blocking(received); },
        std::move(refuse));
  }
  // Requests handled on the event loop, when set before Start.
  std::function<bool(const HttpRequest&)> quick_;

  static ServerLimits OneWorkerOneQueued() {
    ServerLimits limits;
    limits.workers = 1;
    limits.queue = 1;
    limits.io_threads = 1;
    return limits;
  }
  // The worker held at gate_ by `running`'s /block, the one place in the
  // queue taken by `queued`'s: the connection that sent a third request.
  RawClient OverfillQueue(RawClient& running, RawClient& queued) {
    EXPECT_TRUE(running.Send(Get("/block")));
    EXPECT_TRUE(gate_.Arrived(1));
    // Sent before the third connection is even accepted, on the one loop:
    // this request is queued first.
    EXPECT_TRUE(queued.Send(Get("/block")));
    RawClient refused = Connect();
    EXPECT_TRUE(refused.Send(Get("/c")));
    return refused;
  }
  RawClient Connect(const char* source = nullptr) { return RawClient(server_->port(), source); }
  // A connection that has had one answer: accepted, and on its loop.
  RawClient Answered() {
    RawClient client = Connect();
    EXPECT_EQ(Ask(client, "/warm"), "GET /warm");
    return client;
  }
  HttpServer& server() { return *server_; }
  // Two loops, and on them three answered connections: with two loops,
  // connections are accepted on the first and handed out in turn, so the
  // 1st and 3rd live on the first loop, the 2nd on the second. Then the
  // first loop is held at the log line of the 1st's /stall, at `stall`.
  std::vector<RawClient> HoldFirstLoop(Gate& stall) {
    ServerLimits limits;
    limits.io_threads = 2;
    Start(limits);
    std::vector<RawClient> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(Answered());
    EXPECT_TRUE(clients[0].Send(Get("/stall")));
    EXPECT_TRUE(stall.Arrived(1));
    return clients;
  }

  // The first log line holding `text` holds the event loop that wrote it
  // at the returned gate.
  Gate& StallLogAt(std::string text) {
    std::lock_guard lock(log_mutex_);
    stalls_.push_back(std::make_unique<Stall>());
    stalls_.back()->text = std::move(text);
    return stalls_.back()->gate;
  }

  std::vector<std::string> LogWith(std::string_view text) {
    std::lock_guard lock(log_mutex_);
    std::vector<std::string> lines;
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // The once-a-second summary holding `text`, waited for up to 3 s.
  std::string AwaitLog(std::string_view text) {
    std::unique_lock lock(log_mutex_);
    std::string found;
    log_changed_.wait_for(lock, 3s, [&] {
      for (const std::string& line : log_) {
        if (line.find(text) != std::string::npos) found = line;
      }
      return !found.empty();
    });
    return found;
  }

  // Sends `start`, then `trickle` every 100 ms until an answer comes or
  // `chunks` went; the answer is `status`: a 408 refusal and a clean close,
  // or a 200 echoing the whole body.
  void ExpectTrickled(const std::vector<Trickle>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ServerLimits limits;
      limits.header_timeout = c.header_timeout;
      limits.body_timeout = c.body_timeout;
      limits.min_body_rate = c.min_body_rate;
      Start(limits);
      RawClient client = Connect();
      ASSERT_TRUE(client.Send(c.start));
      for (int i = 0; i < c.chunks && !client.Readable(100ms); ++i) client.Send(c.trickle);
      std::optional<HttpResponse> response = client.Read();
      if (c.status == 200) {
        ASSERT_TRUE(response.has_value()) << client.error();
        EXPECT_EQ(response->status, 200);
        std::string body = c.start.substr(c.start.find("\r\n\r\n") + 4);
        for (int i = 0; i < c.chunks; ++i) body += c.trickle;
        EXPECT_EQ(response->body, "POST /up " + body);
        continue;
      }
      ExpectRefusal(response, 408);
      EXPECT_TRUE(Closes(*response));
      EXPECT_EQ(client.ReadToEnd(), "");
      EXPECT_TRUE(AwaitLog("past its deadline").starts_with("1 connection closed"));
    }
  }

  // What the parser rejects is answered by the refusal page, logged with
  // its status, and the connection closes cleanly after it.
  void ExpectRejections(const std::vector<Rejection>& cases) {
    ServerLimits limits;
    limits.max_body_bytes = 1000;
    limits.max_header_bytes = 1024;
    limits.header_timeout = 2s;  // what is read as a next request ends soon
    Start(limits);
    for (const Rejection& c : cases) {
      SCOPED_TRACE(c.name);
      RawClient client = Connect();
      ASSERT_TRUE(client.Send(c.request));
      std::optional<HttpResponse> response = client.Read();
      ExpectRefusal(response, c.status);
      if (!response.has_value()) continue;
      EXPECT_TRUE(Closes(*response));
      EXPECT_EQ(client.ReadToEnd(), "");
      EXPECT_FALSE(LogWith(" " + std::to_string(c.status) + " ").empty());
    }
  }

  void TearDown() override {
    gate_.Open();
    {
      std::lock_guard lock(log_mutex_);
      for (auto& stall : stalls_) stall->gate.Open();
    }
    if (server_ != nullptr) server_->Stop();
  }

  Gate gate_;

 private:
  struct Stall {
    std::string text;
    bool used = false;
    Gate gate;
  };

  void Record(std::string_view line) {
    Gate* stall = nullptr;
    {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
      for (auto& candidate : stalls_) {
        if (!candidate->used && line.find(candidate->text) != std::string_view::npos) {
          candidate->used = true;
          stall = &candidate->gate;
          break;
        }
      }
      log_changed_.notify_all();
    }
    if (stall != nullptr) stall->Pass();
  }

  std::mutex log_mutex_;
  std::condition_variable log_changed_;
  std::vector<std::string> log_;
  std::vector<std::unique_ptr<Stall>> stalls_;
  std::unique_ptr<HttpServer> server_;
};

// A deadline covers its whole phase: a sender that trickles a byte now and
// then is still cut off, while a body that keeps the minimum rate, counted
// from its first byte, may take longer than body_timeout.
TEST_F(ListenerTest, DeadlinesCoverWholePhases) {
  ExpectTrickled({
      {"header trickled a line at a time", 300ms, 10s, 1024, "GET / HTTP/1.1\r\nHost: test\r\n",
       "X-Trickle: a\r\n", 100, 408},
      {"body below its minimum rate", 10s, 300ms, 1 << 20,
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 100000\r\n\r\n", "abcd", 100, 408},
      {"body that keeps its minimum rate", 10s, 500ms, 50,
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 300\r\n\r\n", std::string(20, 'x'), 15,
       200},
      // 980 bytes in 0.8 s: above the rate only if the 900 that came in one
      // read with the header count.
      {"body that began with the header", 10s, 300ms, 1000,
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 980\r\n\r\n" + std::string(900, 'x'),
       std::string(10, 'x'), 8, 200},
  });
}

// One worker, one place in the queue: the third request is refused at once
// and the two others are answered when the worker is free. The refusal is
// counted in the summary, never logged on its own.
TEST_F(ListenerTest, FullQueueAnswers503AtOnce) {
  StartBlocking(OneWorkerOneQueued());
  RawClient running = Connect();
  RawClient queued = Connect();
  RawClient refused = OverfillQueue(running, queued);
  ExpectRefusal(refused.Read(), 503);
  gate_.Open();
  EXPECT_EQ(Answer(running), "GET /block");
  EXPECT_EQ(Answer(queued), "GET /block");
  // The refused connection is still kept alive.
  EXPECT_EQ(Ask(refused, "/c"), "GET /c");

  EXPECT_TRUE(AwaitLog("request refused").starts_with("1 request refused"));
  EXPECT_EQ(LogWith("refused").size(), 1u);
  EXPECT_EQ(LogWith("GET /block 200").size(), 2u);
  EXPECT_TRUE(LogWith("GET /c 503").empty());
}

// What may run on the event loop answers even while no worker is free.
TEST_F(ListenerTest, QuickRequestsAnswerWhileEveryWorkerIsBusy) {
  quick_ = [](const HttpRequest& request) { return request.target == "/quick"; };
  StartBlocking(OneWorkerOneQueued());
  RawClient running = Connect();
  RawClient queued = Connect();
  RawClient refused = OverfillQueue(running, queued);
  ExpectRefusal(refused.Read(), 503);
  RawClient quick = Connect();
  EXPECT_EQ(Ask(quick, "/quick"), "GET /quick");
  gate_.Open();
  EXPECT_EQ(Answer(running), "GET /block");
  EXPECT_EQ(Answer(queued), "GET /block");
}

// A client that doesn't read its answer is cut off once the answer has had
// as long as a body of its size would get to arrive.
TEST_F(ListenerTest, AnAnswerNotReadInTimeIsCutOff) {
  constexpr size_t kSize = 32 << 20;  // far more than the sockets' buffers hold
  ServerLimits limits;
  limits.body_timeout = 300ms;
  limits.min_body_rate = size_t{1} << 30;
  Start(limits, [](const ReceivedRequest&) {
    HttpResponse response;
    response.body.assign(kSize, 'x');
    return response;
  });
  RawClient client(server().port(), nullptr, 4096);
  ASSERT_TRUE(client.Send(Get("/big")));
  EXPECT_TRUE(AwaitLog("past its deadline").starts_with("1 connection closed"));
  EXPECT_FALSE(client.Read().has_value()) << "the whole answer came after all";
}

// Past a cap a connection gets a whole 503 and an orderly close, even when
// its request is already on the way; a slot frees when a connection closes.
TEST_F(ListenerTest, ConnectionCapsAnswer503AndFreeOnClose) {
  const struct {
    const char* name;
    unsigned total, per_address;
    std::vector<const char*> held;  // admitted and kept open
    const char* refused;
    const char* served;  // another address, still served; or nullptr
  } cases[] = {
      {"total", 2, 0, {"127.0.0.1", "127.0.0.2"}, "127.0.0.3", nullptr},
      {"per address", 100, 1, {"127.0.0.2"}, "127.0.0.2", "127.0.0.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits;
    limits.max_connections = c.total;
    limits.max_connections_per_address = c.per_address;
    Start(limits);
    std::vector<RawClient> held;
    for (const char* source : c.held) {
      held.push_back(Connect(source));
      ASSERT_TRUE(held.back().Send(Get("/held")));
      ASSERT_TRUE(held.back().Read().has_value());
    }
    RawClient refused = Connect(c.refused);
    ASSERT_TRUE(refused.Send(Get("/over")));
    ExpectRefusal(refused.Read(), 503);
    EXPECT_EQ(refused.ReadToEnd(), "");
    if (c.served != nullptr) {
      RawClient other = Connect(c.served);
      EXPECT_EQ(Ask(other, "/other"), "GET /other");
    }
    EXPECT_FALSE(AwaitLog("at the connection limit").empty());

    held.front().Close();
    int status = 0;
    for (int i = 0; i < 200 && status != 200; ++i) {
      RawClient retry = Connect(c.refused);
      retry.Send(Get("/retry"));
      std::optional<HttpResponse> response = retry.Read();
      status = response.has_value() ? response->status : -1;
      if (status == 503) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200) << "the closed connection's slot never came back";
  }
}

// Connections that hold a partial request cost the listener no thread:
// hundreds of them from several addresses don't keep a request waiting,
// and each of them is still served when it finishes.
TEST_F(ListenerTest, ManyIdleConnectionsDontHoldUpARequest) {
  constexpr int kIdle = 400;
  ASSERT_GE(RaiseOpenFileLimit(4 * kIdle), 2u * kIdle + 64);
  ServerLimits limits;
  limits.header_timeout = 60s;
  Start(limits);
  std::vector<RawClient> idle;
  for (int i = 0; i < kIdle; ++i) {
    std::string source = "127.0.0." + std::to_string(2 + i % 8);
    idle.push_back(Connect(source.c_str()));
    ASSERT_TRUE(idle.back().connected()) << std::strerror(idle.back().connect_error());
    ASSERT_TRUE(idle.back().Send("GET /idle" + std::to_string(i)));
  }
  RawClient client = Connect();
  EXPECT_EQ(Ask(client, "/now"), "GET /now");
  for (int i = 0; i < kIdle; ++i) {
    ASSERT_TRUE(idle[i].Send(" HTTP/1.1\r\nHost: test\r\n\r\n"));
    ASSERT_EQ(Answer(idle[i]), "GET /idle" + std::to_string(i));
  }
}

TEST_F(ListenerTest, PipelinedRequestsAreAnsweredInOrder) {
  Start(ServerLimits());
  RawClient client = Connect();
  ASSERT_TRUE(client.Send(Get("/one") +
                          "POST /two HTTP/1.1\r\nHost: test\r\nContent-Length: 3\r\n\r\nabc"
                          "POST /three HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2\r\nde\r\n0\r\n\r\n" +
                          Get("/four")));
  for (const char* body : {"GET /one", "POST /two abc", "POST /three de", "GET /four"}) {
    std::optional<HttpResponse> response = client.Read();
    ASSERT_TRUE(response.has_value()) << body << ": " << client.error();
    EXPECT_EQ(response->body, body);
    EXPECT_FALSE(Closes(*response));
  }
}

// A declared body past the limit is refused before it is sent.
TEST_F(ListenerTest, MalformedOrOversizedRequestsAreRefusedAndClosed) {
  ExpectRejections({
      {"declared body too large", "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 1001\r\n\r\n",
       413},
      {"declared body too large, continue expected",
       "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n",
       413},
      {"chunked body too large",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
           std::string(2000, 'a'),
       413},
      {"header too large",
       "GET / HTTP/1.1\r\nHost: test\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"malformed request line", "NOT A REQUEST\r\n\r\n", 400},
      {"header line without a colon", "GET / HTTP/1.1\r\nHost: test\r\nNo colon\r\n\r\n", 400},
      {"length not a number", "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 12a\r\n\r\n", 400},
      {"length and chunked both",
       "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"two different lengths",
       "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
  });
}

// A well-formed request line of another HTTP version is 505, not 400.
TEST_F(ListenerTest, OtherHttpVersionsAre505) {
  ExpectRejections({
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: test\r\n\r\n", 505},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 505},
  });
}

// A request whose body length can't be known is refused: read as having
// no body, its body would be taken for the next request on the connection.
// So is a header that a lenient reader in front of the listener could
// frame otherwise.
TEST_F(ListenerTest, AmbiguousFramingIsRefused) {
  ExpectRejections({
      {"a coding other than chunked",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400},
      {"chunked, then another coding",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked, "
       "gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"chunked twice",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"another coding, then chunked",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"NUL in a header", std::string("GET / HTTP/1.1\r\nHost: test\r\nX: a") + '\0' + "b\r\n\r\n",
       400},
      {"bare CR in a header", "GET / HTTP/1.1\r\nHost: test\r\nX: a\rb\r\n\r\n", 400},
      {"folded header line", "GET / HTTP/1.1\r\nHost: test\r\nX: a\r\n b\r\n\r\n", 400},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\nX: a\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: test\r\nHost: other\r\n\r\n", 400},
  });
}

// Lines ended by a bare LF are refused as soon as they come, not when the
// header's deadline passes: such a header never reaches its CRLF CRLF end.
TEST_F(ListenerTest, BareLineFeedsAreRefusedAtOnce) {
  ExpectRejections({{"bare LF line ends", "GET / HTTP/1.1\nX: a\n\n", 400}});
}

TEST_F(ListenerTest, ContinueHeadAndConnectionOptions) {
  Start(ServerLimits());
  {
    SCOPED_TRACE("100-continue");
    RawClient client = Connect();
    ASSERT_TRUE(client.Send(
        "POST /e HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    std::optional<HttpResponse> go_on = client.Read();
    ASSERT_TRUE(go_on.has_value()) << client.error();
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(client.Send("hello"));
    EXPECT_EQ(Answer(client), "POST /e hello");
  }
  {
    SCOPED_TRACE("HEAD");
    RawClient client = Connect();
    ASSERT_TRUE(client.Send("HEAD /h HTTP/1.1\r\nHost: test\r\n\r\n"));
    std::optional<HttpResponse> head = client.Read(/*head=*/true);
    ASSERT_TRUE(head.has_value());
    const std::string* length = head->Header("Content-Length");
    EXPECT_TRUE(length != nullptr && *length == "7");  // "HEAD /h", unsent
    // A body sent after all would come out as the next answer's start.
    EXPECT_EQ(Ask(client, "/g"), "GET /g");
  }
  const struct {
    const char* request;
    bool closes;
    const char* connection;  // the answer's Connection header, if any
  } options[] = {
      {"GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n", true, "close"},
      {"GET / HTTP/1.0\r\n\r\n", true, "close"},
      // A 1.0 client assumes a close unless told otherwise.
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "keep-alive"},
      {"GET / HTTP/1.1\r\nHost: test\r\n\r\n", false, nullptr},
  };
  for (const auto& c : options) {
    SCOPED_TRACE(c.request);
    RawClient client = Connect();
    ASSERT_TRUE(client.Send(c.request));
    std::optional<HttpResponse> response = client.Read();
    ASSERT_TRUE(response.has_value()) << client.error();
    EXPECT_EQ(Closes(*response), c.closes);
    const std::string* connection = response->Header("Connection");
    EXPECT_EQ(connection == nullptr ? std::string("(none)") : *connection,
              c.connection == nullptr ? "(none)" : c.connection);
    if (c.closes) {
      EXPECT_EQ(client.ReadToEnd(), "");
    } else {
      EXPECT_EQ(Ask(client, "/again"), "GET /again");
    }
  }
}

// An idle connection, answered or never used, is closed without a word.
TEST_F(ListenerTest, IdleConnectionsCloseSilently) {
  ServerLimits limits;
  limits.keepalive_timeout = 300ms;
  Start(limits);
  RawClient answered = Connect();
  RawClient unused = Connect();
  ASSERT_TRUE(answered.Send(Get("/a")));
  ASSERT_TRUE(answered.Read().has_value());
  EXPECT_EQ(answered.ReadToEnd(), "");
  EXPECT_EQ(unused.ReadToEnd(), "");
}

TEST_F(ListenerTest, AThrowingHandlerGetsABare500) {
  Start(ServerLimits(), [](const ReceivedRequest& received) {
    if (received.request.target == "/throw") throw std::runtime_error("boom");
    return Echo(received);
  });
  RawClient client = Connect();
  ASSERT_TRUE(client.Send(Get("/throw")));
  std::optional<HttpResponse> failed = client.Read();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->Header("X-Refusal"), nullptr);
  EXPECT_EQ(failed->body.find("boom"), std::string::npos);
  EXPECT_EQ(Ask(client, "/ok"), "GET /ok");
}

TEST_F(ListenerTest, WithoutARefusalPageRefusalsAreBare) {
  StartBlocking(OneWorkerOneQueued(), nullptr);
  RawClient bad = Connect();
  ASSERT_TRUE(bad.Send("NOT A REQUEST\r\n\r\n"));
  std::optional<HttpResponse> response = bad.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, "400\n");
  // A 503 still says when to come back.
  RawClient running = Connect();
  RawClient queued = Connect();
  RawClient refused = OverfillQueue(running, queued);
  std::optional<HttpResponse> busy = refused.Read();
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "503\n");
  EXPECT_NE(busy->Header("Retry-After"), nullptr);
}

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
}  // namespace quillmark::host
