#include "listener_fixture.h"

#include <utility>

namespace quillmark::http::testing {

using namespace std::chrono_literals;

HttpResponse Echo(const HttpRequest& request) {
  HttpResponse response;
  response.AddHeader("Content-Type", "text/plain");
  response.body = request.method + " " + request.target;
  if (!request.body.empty()) response.body += " " + request.body;
  return response;
}

HttpResponse Refusal(int status) {
  HttpResponse response;
  response.AddHeader("X-Refusal", "yes");
  response.body = "refused " + std::to_string(status);
  return response;
}

void ExpectRefusal(const std::optional<HttpResponse>& response, int status) {
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, status);
  EXPECT_EQ(response->body, "refused " + std::to_string(status));
  const std::string* mark = response->Header("X-Refusal");
  EXPECT_TRUE(mark != nullptr && *mark == "yes");
  const std::string* retry = response->Header("Retry-After");
  EXPECT_EQ(retry != nullptr, status == 503);
}

HttpResponse ListenerTest::Blocking(const HttpRequest& request) {
  if (request.target == "/block") gate_.Pass();
  return Echo(request);
}

void ListenerTest::Start(ServerLimits limits, RequestHandler handler, RefusalHandler refuse) {
  if (server_ != nullptr) server_->Stop();
  server_.reset();
  {
    std::lock_guard lock(log_mutex_);
    log_.clear();
  }
  server_ = std::make_unique<HttpServer>(limits, std::move(handler), std::move(refuse),
                                         [this](std::string_view line) { Record(line); });
  if (quick_) server_->HandleOnEventLoop(quick_);
  if (default_log_fields_) server_->UseDefaultLogFields(default_log_fields_);
  server_->Start("127.0.0.1:0");
}

void ListenerTest::StartBlocking(ServerLimits limits, RefusalHandler refuse) {
  Start(
      limits, [this](const HttpRequest& request) { return Blocking(request); }, std::move(refuse));
}

ServerLimits ListenerTest::OneWorkerOneQueued() {
  ServerLimits limits;
  limits.workers = 1;
  limits.queue = 1;
  limits.io_threads = 1;
  return limits;
}

RawClient ListenerTest::OverfillQueue(RawClient& running, RawClient& queued) {
  EXPECT_TRUE(running.Send(Get("/block")));
  EXPECT_TRUE(gate_.Arrived(1));
  // Sent before the third connection is even accepted, on the one loop:
  // this request is queued first.
  EXPECT_TRUE(queued.Send(Get("/block")));
  RawClient refused = Connect();
  EXPECT_TRUE(refused.Send(Get("/c")));
  return refused;
}

RawClient ListenerTest::Answered() {
  RawClient client = Connect();
  EXPECT_EQ(Ask(client, "/warm"), "GET /warm");
  return client;
}

std::vector<RawClient> ListenerTest::HoldFirstLoop(Gate& stall) {
  ServerLimits limits;
  limits.io_threads = 2;
  Start(limits);
  std::vector<RawClient> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Answered());
  EXPECT_TRUE(clients[0].Send(Get("/stall")));
  EXPECT_TRUE(stall.Arrived(1));
  return clients;
}

Gate& ListenerTest::StallLogAt(std::string text) {
  std::lock_guard lock(log_mutex_);
  stalls_.push_back(std::make_unique<Stall>());
  stalls_.back()->text = std::move(text);
  return stalls_.back()->gate;
}

std::vector<std::string> ListenerTest::LogWith(std::string_view text) {
  std::lock_guard lock(log_mutex_);
  std::vector<std::string> lines;
  for (const std::string& line : log_) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::string ListenerTest::AwaitLog(std::string_view text) {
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

void ListenerTest::ExpectTrickled(const std::vector<Trickle>& cases) {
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

void ListenerTest::ExpectRejections(const std::vector<Rejection>& cases) {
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

void ListenerTest::TearDown() {
  gate_.Open();
  {
    std::lock_guard lock(log_mutex_);
    for (auto& stall : stalls_) stall->gate.Open();
  }
  if (server_ != nullptr) server_->Stop();
}

void ListenerTest::Record(std::string_view line) {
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

}  // namespace quillmark::http::testing
