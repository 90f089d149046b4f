// The HTTP listener spoken to over raw sockets: its per-phase deadlines,
// the 503s of a full queue and of the connection caps, the framing the
// parser enforces, and the options a connection is kept or closed by.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framing_cases.h"
#include "http/http_server.h"
#include "listener_fixture.h"
#include "raw_client.h"

namespace quillmark::http::testing {
namespace {

using namespace std::chrono_literals;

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
      // 9,080 bytes in 0.8 s: above the rate only if the 9,000 that came
      // with the header count, and then by seconds, however slow the
      // machine.
      {"body that began with the header", 10s, 300ms, 1000,
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 9080\r\n\r\n" +
           std::string(9000, 'x'),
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
  EXPECT_EQ(AnswerBody(running), "GET /block");
  EXPECT_EQ(AnswerBody(queued), "GET /block");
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
  EXPECT_EQ(AnswerBody(running), "GET /block");
  EXPECT_EQ(AnswerBody(queued), "GET /block");
}

// A client that doesn't read its answer is cut off once the answer has had
// as long as a body of its size would get to arrive.
TEST_F(ListenerTest, AnAnswerNotReadInTimeIsCutOff) {
  constexpr size_t kSize = 32 << 20;  // far more than the sockets' buffers hold
  ServerLimits limits;
  limits.body_timeout = 300ms;
  limits.min_body_rate = size_t{1} << 30;
  Start(limits, [](const HttpRequest&) {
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
    ASSERT_EQ(AnswerBody(idle[i]), "GET /idle" + std::to_string(i));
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

// However TCP cuts a request's bytes, the answers are the same: each
// request is read by what has arrived, never by where a packet ended.
TEST_F(ListenerTest, AnswersDontDependOnHowTheBytesAreCut) {
  ServerLimits limits;
  limits.max_header_bytes = kFramingHeaderLimit;
  limits.max_body_bytes = kFramingBodyLimit;
  Start(limits);
  // Each answer as "STATUS CONNECTION BODY", then how the connection ended.
  auto answers = [this](const std::vector<std::string>& pieces) {
    RawClient client = Connect();
    for (const std::string& piece : pieces) {
      if (!client.Send(piece)) break;  // refused and closed before the rest
    }
    std::vector<std::string> seen;
    while (std::optional<HttpResponse> response = client.Read()) {
      const std::string* connection = response->Header("Connection");
      seen.push_back(std::to_string(response->status) + " " +
                     (connection != nullptr ? *connection : "-") + " " + response->body);
    }
    seen.push_back(client.error());
    return seen;
  };
  for (const FramingCase& c : FramingCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> whole = answers({c.bytes});
    ASSERT_EQ(whole.size(), c.answers.size() + 1);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(whole[i].substr(0, 3), std::to_string(c.answers[i])) << whole[i].substr(0, 80);
    }
    EXPECT_EQ(whole[whole.size() - 2].substr(4, 5), "close");
    EXPECT_EQ(whole.back(), "EOF");
    for (const std::vector<std::string>& cut : Cuts(c.bytes)) {
      ASSERT_EQ(answers(cut), whole) << "cut into " << cut.size() << " pieces, the first of "
                                     << cut.front().size() << " bytes";
    }
  }
}

// A body given in parts goes out as their concatenation, framed by their
// total length, so the next answer on the connection starts where it should.
TEST_F(ListenerTest, ABodyInPartsIsSentWholeAndFramedByItsTotal) {
  const std::string big(3 << 20, 'f');
  Start(ServerLimits(), [&big](const HttpRequest& request) {
    HttpResponse response;
    response.body = "head:";
    response.body_parts = {"", big, "", ":tail " + request.target};
    return response;
  });
  RawClient client = Connect();
  ASSERT_TRUE(client.Send(Get("/a") + Get("/b") + "HEAD /c HTTP/1.1\r\nHost: test\r\n\r\n" +
                          Get("/d")));
  for (const char* path : {"/a", "/b", "/c", "/d"}) {
    const bool head = std::string_view(path) == "/c";
    std::optional<HttpResponse> response = client.Read(head);
    ASSERT_TRUE(response.has_value()) << path << ": " << client.error();
    const std::string whole = "head:" + big + ":tail " + path;
    const std::string* length = response->Header("Content-Length");
    EXPECT_TRUE(length != nullptr && *length == std::to_string(whole.size())) << path;
    // HEAD's body is left unsent: the next answer starts right after its head.
    EXPECT_TRUE(response->body == (head ? "" : whole)) << path;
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
    EXPECT_EQ(AnswerBody(client), "POST /e hello");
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
  Start(ServerLimits(), [](const HttpRequest& request) {
    if (request.target == "/throw") throw std::runtime_error("boom");
    return Echo(request);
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

// An answer's own log fields go on its line; an answer without them (the
// application's or a refusal) gets the defaults, made for its peer.
TEST_F(ListenerTest, LogLinesCarryTheAnswersFieldsOrTheDefaults) {
  default_log_fields_ = [](std::string_view peer) {
    return std::vector<LogField>{LogField::Null("who"),
                                 LogField::Text("from", std::string(peer), true)};
  };
  Start(ServerLimits(), [](const HttpRequest& request) {
    HttpResponse response = Echo(request);
    if (request.target == "/own") {
      response.log_fields = {LogField::Text("who", "me", true), LogField::Integer("n", 7)};
    }
    return response;
  });
  RawClient client = Connect();
  EXPECT_EQ(Ask(client, "/own"), "GET /own");
  EXPECT_EQ(Ask(client, "/plain"), "GET /plain");
  RawClient bad = Connect();
  ASSERT_TRUE(bad.Send("NOT A REQUEST\r\n\r\n"));
  ASSERT_TRUE(bad.Read().has_value());

  const struct {
    const char* line;   // what picks the line
    const char* after;  // what follows its time
  } cases[] = {
      {"GET /own 200", "ms who me"},
      {"GET /plain 200", "ms from 127.0.0.1"},
      {" 400 ", "ms from 127.0.0.1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> lines = LogWith(c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("127.0.0.1 ")) << lines[0];
    EXPECT_NE(lines[0].find(c.after), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(" n "), std::string::npos) << lines[0];  // not a text-line field
  }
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

}  // namespace
}  // namespace quillmark::http::testing
