#include "live_host.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "accounts/site_setup.h"
#include "passwords/passwords.h"

namespace quillmark::web::testing {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::multimap<std::string, std::string>*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a 100 Continue before the final response
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    headers->emplace(Lower(line.substr(0, colon)), value);
  }
  return size * count;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

void ExpectFieldRefused(const Reply& reply, const std::string& message) {
  EXPECT_EQ(reply.status, 400);
  EXPECT_THAT(reply.body, ::testing::HasSubstr(message));
  EXPECT_THAT(reply.body, ::testing::HasSubstr("href=\"javascript:history.back()\""));
}

std::string Reply::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::vector<std::string> Reply::SetCookies() const {
  std::vector<std::string> out;
  auto [begin, end] = headers.equal_range("set-cookie");
  for (auto it = begin; it != end; ++it) out.push_back(it->second);
  return out;
}

std::string Reply::SessionCookie() const {
  for (const std::string& cookie : SetCookies()) {
    for (std::string_view name : {"qm_session=", "__Host-qm_session="}) {
      if (cookie.starts_with(name)) {
        std::string value = cookie.substr(name.size());
        return value.substr(0, value.find(';'));
      }
    }
  }
  return {};
}

Reply Client::Send(const std::string& method, const std::string& target, const std::string& body,
                   const std::vector<std::string>& headers) {
  static CurlGlobal global;
  Reply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  std::string url = origin() + target;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
  if (method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  } else if (method == "HEAD") {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  if (!session.empty())
    list = curl_slist_append(list, ("Cookie: " + cookie_name + "=" + session).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    ADD_FAILURE() << method << " " << target << ": " << curl_easy_strerror(rc);
    return reply;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

const TestAccount LiveHostTest::kChief{1, "chief", " chief pass ", 9};
const TestAccount LiveHostTest::kOrdinary{2, "clerk", "clerk-pass", 7};

void LiveHostTest::SetUp() {
  db_ = std::make_unique<quillmark::testing::TestDatabase>();
  accounts::UpdateSiteDatabase(db_->conn());
  for (const TestAccount& a : {kChief, kOrdinary}) {
    db_->Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name) values (?, ?, ?, ?, 0, 0, ?)",
        {Value(a.id), Value(a.name), Value(passwords::Hash(a.password)), Value(a.power),
         Value(a.name)});
  }
  config_.listen = "127.0.0.1:0";
  config_.org = "测试单位";
  config_.db_url = db_->url();
  config_.log = [this](std::string_view line) {
    std::lock_guard lock(log_mutex_);
    log_.emplace_back(line);
  };
}

void LiveHostTest::AddNewsCategory() {
  db_->Exec(
      "insert into jwclass (class_id, class_name, class_order, parent_id, isshow, "
      "canadd, branch_id) values (1, 'news', 1, 0, ?, ?, 0)",
      {Value(true), Value(false)});
}

void LiveHostTest::TearDown() {
  if (host_) host_->Stop();
}

void LiveHostTest::StartHost() {
  host_ = std::make_unique<WebHost>(config_);
  host_->Start();
  client_ = std::make_unique<Client>(host_->port());
}

std::string LiveHostTest::SignIn(const std::string& name, const std::string& password) {
  Client client(host_->port());
  char* n = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
  char* p = curl_easy_escape(nullptr, password.data(), static_cast<int>(password.size()));
  std::string body = std::string("username=") + n + "&password=" + p;
  curl_free(n);
  curl_free(p);
  Reply reply = client.PostSameOrigin("/login", body);
  return reply.status == 303 ? reply.SessionCookie() : std::string();
}

Client LiveHostTest::SignedIn(const TestAccount& account) {
  Client client(host_->port());
  client.session = SignIn(account.name, account.password);
  EXPECT_FALSE(client.session.empty()) << "sign-in of " << account.name;
  return client;
}

std::vector<std::string> LiveHostTest::LogLines() {
  std::lock_guard lock(log_mutex_);
  return log_;
}

}  // namespace quillmark::web::testing
