// The metrics listener and the JSON log lines, against a live host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "http/log_line.h"
#include "live_host.h"
#include "runtime/json_text.h"

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;

// The samples of an exposition text: "name{labels}" to its value. Every
// family's samples come after its HELP and TYPE lines.
std::map<std::string, double> ParseExposition(const std::string& text) {
  std::map<std::string, double> samples;
  std::map<std::string, int> described;  // family -> HELP and TYPE lines seen
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      std::string family = line.substr(7, line.find(' ', 7) - 7);
      ++described[family];
      continue;
    }
    const size_t space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos) << line;
    const std::string key = line.substr(0, space);
    std::string name = key.substr(0, key.find('{'));
    for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
      if (name.ends_with(suffix) && !described.contains(name)) {
        name.resize(name.size() - suffix.size());
      }
    }
    EXPECT_EQ(described[name], 2) << "no HELP and TYPE before " << line;
    EXPECT_FALSE(samples.contains(key)) << "twice: " << line;
    samples[key] = std::stod(line.substr(space + 1));
  }
  return samples;
}

class MetricsTest : public LiveHostTest {
 protected:
  Reply Scrape() { return Client(host_->metrics_port()).Get("/metrics"); }
};

TEST_F(MetricsTest, CountsEachRequestByRouteAndStatus) {
  config_.metrics_listen = "127.0.0.1:0";
  // The second failure of one name waits, for long: a slow password check
  // must not outlast the wait.
  config_.signin.free_failures_per_name = 1;
  config_.signin.name_base_delay = std::chrono::seconds(600);
  StartHost();
  ASSERT_NE(host_->metrics_port(), 0);
  ASSERT_NE(host_->metrics_port(), host_->port());

  Client chief = SignedIn(kChief);  // /login 303
  EXPECT_EQ(client_->PostSameOrigin("/login", "username=nobody&password=x").status, 200);
  EXPECT_EQ(client_->PostSameOrigin("/login", "username=nobody&password=x").status, 429);
  EXPECT_EQ(chief.Get("/class").status, 200);
  EXPECT_EQ(chief.Get("/class").status, 200);
  EXPECT_EQ(client_->Get("/no/such/page").status, 404);

  Reply scrape = Scrape();
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(scrape.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  std::map<std::string, double> samples = ParseExposition(scrape.body);

  const std::map<std::string, double> want = {
      {R"(quillmark_http_requests_total{route="/login",status="303"})", 1},
      {R"(quillmark_http_requests_total{route="/login",status="200"})", 1},
      {R"(quillmark_http_requests_total{route="/login",status="429"})", 1},
      {R"(quillmark_http_requests_total{route="/class",status="200"})", 2},
      {R"(quillmark_http_requests_total{route="other",status="404"})", 1},
  };
  std::map<std::string, double> requests;
  for (const auto& [key, value] : samples) {
    if (key.starts_with("quillmark_http_requests_total")) requests[key] = value;
  }
  EXPECT_EQ(requests, want);
  EXPECT_EQ(samples["quillmark_signin_failures_total"], 1);
  EXPECT_EQ(samples["quillmark_signin_waits_total"], 1);
  EXPECT_EQ(samples["quillmark_database_errors_total"], 0);
  EXPECT_EQ(samples["quillmark_active_sessions"], 1);
  EXPECT_EQ(samples[R"(quillmark_http_unavailable_total{reason="busy"})"], 0);
  EXPECT_TRUE(samples.contains(R"(quillmark_db_pool_connections{state="idle"})"));
  EXPECT_TRUE(samples.contains(R"(quillmark_db_pool_connections{state="in_use"})"));
  EXPECT_TRUE(samples.contains("quillmark_open_connections"));
  EXPECT_EQ(samples["quillmark_worker_queue_length"], 0);

  // Every route's buckets only grow, up to +Inf, which is its count; the
  // counts add up to the requests.
  const std::regex bucket(
      R"re(quillmark_http_request_duration_seconds_bucket\{route="([^"]+)",le="([^"]+)"\})re");
  std::map<std::string, std::vector<std::pair<std::string, double>>> buckets;
  for (const auto& [key, value] : samples) {
    std::smatch m;
    if (std::regex_match(key, m, bucket)) buckets[m[1]].emplace_back(m[2], value);
  }
  ASSERT_TRUE(buckets.contains("/class"));
  ASSERT_TRUE(buckets.contains("other"));
  double counted = 0;
  for (auto& [route, bounds] : buckets) {
    SCOPED_TRACE(route);
    // In the order of their bounds, +Inf last.
    std::sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) {
      return (a.first == "+Inf" ? 1e300 : std::stod(a.first)) <
             (b.first == "+Inf" ? 1e300 : std::stod(b.first));
    });
    ASSERT_EQ(bounds.size(), 14u);
    EXPECT_EQ(bounds.front().first, "0.001");
    EXPECT_EQ(bounds[bounds.size() - 2].first, "10");
    for (size_t i = 1; i < bounds.size(); ++i) EXPECT_GE(bounds[i].second, bounds[i - 1].second);
    const std::string count =
        "quillmark_http_request_duration_seconds_count{route=\"" + route + "\"}";
    EXPECT_EQ(bounds.back().second, samples[count]);
    counted += samples[count];
  }
  EXPECT_EQ(buckets["/class"].back().second, 2);
  EXPECT_EQ(counted, 6);

  // The public listener has no such page; asking it is one more "other".
  Reply public_metrics = client_->Get("/metrics");
  EXPECT_EQ(public_metrics.status, 404);
  EXPECT_THAT(public_metrics.body, ::testing::Not(HasSubstr("quillmark_http_requests_total")));
  samples = ParseExposition(Scrape().body);
  EXPECT_EQ(samples[R"(quillmark_http_requests_total{route="other",status="404"})"], 2);
  // The metrics listener serves only /metrics, and its scrapes count nowhere.
  EXPECT_EQ(Client(host_->metrics_port()).Get("/class").status, 404);
  EXPECT_EQ(samples[R"(quillmark_http_requests_total{route="/class",status="200"})"], 2);
}

// A page on a name that resolves to the metrics listener (DNS rebinding)
// reads nothing: only its own address and the loopback names are served.
TEST_F(MetricsTest, AScrapeMustNameTheListenersOwnAddress) {
  config_.metrics_listen = "127.0.0.1:0";
  StartHost();
  const std::string port = std::to_string(host_->metrics_port());
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},        {"LOCALHOST:" + port, 200}, {"[::1]:" + port, 200},
      {"attacker.example:" + port, 421}, {"127.0.0.1:1", 421},       {"127.0.0.1", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Reply reply = Client(host_->metrics_port()).Get("/metrics", {"Host: " + c.host});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.find("quillmark_http_requests_total") != std::string::npos,
              c.status == 200);
  }
}

TEST_F(MetricsTest, NoMetricsListenerUnlessAsked) {
  StartHost();
  EXPECT_EQ(host_->metrics_port(), 0);
  EXPECT_EQ(client_->Get("/metrics").status, 404);
}

TEST_F(MetricsTest, JsonLogLinesCarryTheRequestsFields) {
  config_.log_format = http::LogFormat::kJson;
  config_.trusted_proxies = {"127.0.0.1"};
  StartHost();
  Client chief = SignedIn(kChief);
  EXPECT_EQ(chief.Get("/class?secret=1").status, 200);
  EXPECT_EQ(client_->Get("/nope?x=1", {"X-Forwarded-For: 203.0.113.9"}).status, 404);

  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::map<std::string, Value>> parsed;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::map<std::string, Value> fields;
    for (auto& [name, value] : ParseFlatObject(line)) fields[name] = value;
    for (const char* name : {"time", "method", "path", "status", "ms", "account_id", "client"}) {
      EXPECT_TRUE(fields.contains(name)) << name;
    }
    EXPECT_TRUE(std::regex_match(fields["time"].ToText(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_TRUE(fields["ms"].kind() == Value::Kind::kDouble ||
                fields["ms"].kind() == Value::Kind::kInteger);
    parsed.push_back(std::move(fields));
  }
  const struct {
    const char* method;
    const char* path;
    int status;
    std::optional<int64_t> account;
    const char* client;
  } want[] = {
      {"POST", "/login", 303, kChief.id, "127.0.0.1"},
      {"GET", "/class", 200, kChief.id, "127.0.0.1"},
      {"GET", "/nope", 404, std::nullopt, "203.0.113.9"},
  };
  for (size_t i = 0; i < parsed.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto& fields = parsed[i];
    EXPECT_EQ(fields["method"].ToText(), want[i].method);
    EXPECT_EQ(fields["path"].ToText(), want[i].path);
    EXPECT_EQ(fields["status"].kind(), Value::Kind::kInteger);
    EXPECT_EQ(fields["status"].integer(), want[i].status);
    if (want[i].account) {
      ASSERT_EQ(fields["account_id"].kind(), Value::Kind::kInteger);
      EXPECT_EQ(fields["account_id"].integer(), *want[i].account);
    } else {
      EXPECT_TRUE(fields["account_id"].IsNull());
    }
    EXPECT_EQ(fields["client"].ToText(), want[i].client);
    EXPECT_EQ(fields["peer"].ToText(), "127.0.0.1");
  }
  EXPECT_EQ(parsed[2]["note"].ToText(), "error 404: no such page");
}

}  // namespace
}  // namespace quillmark::web::testing
