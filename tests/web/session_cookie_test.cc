#include "web/app/session_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::web {
namespace {

TEST(SessionCookieTest, CookieAttributes) {
  EXPECT_EQ(SessionCookieHeader("ID", false), "qm_session=ID; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(SessionCookieHeader("ID", true),
            "__Host-qm_session=ID; HttpOnly; SameSite=Strict; Path=/; Secure");
  EXPECT_NE(ClearedSessionCookieHeader(false).find("Max-Age=0"), std::string::npos);
  EXPECT_NE(ClearedSessionCookieHeader(true).find("; Secure"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::web
