// A web host serving a temporary site database on an ephemeral loopback
// port, and a small libcurl client that speaks to it.
#ifndef QUILLMARK_TESTS_WEB_LIVE_HOST_H_
#define QUILLMARK_TESTS_WEB_LIVE_HOST_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/app/host_config.h"
#include "web/app/web_host.h"
#include "testing/test_support.h"

namespace quillmark::web::testing {

struct Reply {
  long status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // The first header of that (lower-case) name, or "".
  std::string Header(const std::string& name) const;
  std::vector<std::string> SetCookies() const;
  // The session cookie's value a Set-Cookie gave (qm_session, or
  // __Host-qm_session over HTTPS), or "".
  std::string SessionCookie() const;
};

// Expects the page a field refused before the page ran gets: 400, naming
// the field in `message`, with the way back to the form as typed.
void ExpectFieldRefused(const Reply& reply, const std::string& message);

class Client {
 public:
  explicit Client(uint16_t port) : port_(port) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

  // Sends a request. `headers` are "Name: value" lines ("Host: x" replaces
  // the Host, "Host:" leaves it out); a POST body goes out as a form unless
  // a Content-Type is given. The session cookie, when set, is sent as
  // `cookie_name`.
  Reply Send(const std::string& method, const std::string& target, const std::string& body = {},
             const std::vector<std::string>& headers = {});
  Reply Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return Send("GET", target, {}, headers);
  }
  // A POST from the site's own page (Origin set to the site).
  Reply PostSameOrigin(const std::string& target, const std::string& body) {
    return Send("POST", target, body, {"Origin: " + origin()});
  }

  std::string session;  // the session cookie's value to send, or empty
  std::string cookie_name = "qm_session";

 private:
  uint16_t port_;
};

// Accounts the fixture creates, with their (hashed) passwords.
struct TestAccount {
  int id;
  std::string name;
  std::string password;
  int power;
};

class LiveHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the host; tests may change config_ first.
  void StartHost();
  // Signs in through the form; returns the session id ("" when refused).
  std::string SignIn(const std::string& name, const std::string& password);
  // A client already signed in as the account.
  Client SignedIn(const TestAccount& account);
  std::string Scalar(const std::string& sql) { return db_->Scalar(sql); }
  std::vector<std::string> LogLines();
  // Category 1, "news", at the top, in department 0.
  void AddNewsCategory();

  static const TestAccount kChief;     // power 9
  static const TestAccount kOrdinary;  // power 7

  quillmark::testing::TempDir registry_dir_;
  // No registry of the developer's: the module beside the tests serves.
  quillmark::testing::EnvOverride registry_{"QUILLMARK_REGISTRY",
                                            (registry_dir_.path() / "registry").string()};
  std::unique_ptr<quillmark::testing::TestDatabase> db_;
  HostConfig config_;
  std::unique_ptr<WebHost> host_;
  std::unique_ptr<Client> client_;

 private:
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace quillmark::web::testing

#endif  // QUILLMARK_TESTS_WEB_LIVE_HOST_H_
