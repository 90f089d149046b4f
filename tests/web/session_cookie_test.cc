#include "web/app/session_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::web {
namespace {

TEST(SessionCookieTest, ReadsEveryCookieOfTheName) {
  EXPECT_EQ(CookieValues("qm_session=abc", kSessionCookie), std::vector<std::string>{"abc"});
  EXPECT_EQ(CookieValues("a=1; qm_session=x;b=2;  qm_session=\"y\" ", kSessionCookie),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(CookieValues("xqm_session=1; qm_sessionx=2", kSessionCookie).empty());
  EXPECT_TRUE(CookieValues("", kSessionCookie).empty());
}

TEST(SessionCookieTest, CookieAttributes) {
  EXPECT_EQ(SessionCookieHeader("ID", false), "qm_session=ID; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(SessionCookieHeader("ID", true),
            "__Host-qm_session=ID; HttpOnly; SameSite=Strict; Path=/; Secure");
  EXPECT_NE(ClearedSessionCookieHeader(false).find("Max-Age=0"), std::string::npos);
  EXPECT_NE(ClearedSessionCookieHeader(true).find("; Secure"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::web
