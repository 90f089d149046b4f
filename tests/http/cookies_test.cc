// Reading the Cookie header.
#include "http/cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::http {
namespace {

TEST(CookiesTest, ReadsEveryCookieOfTheName) {
  EXPECT_EQ(CookieValues("qm_session=abc", "qm_session"), std::vector<std::string>{"abc"});
  EXPECT_EQ(CookieValues("a=1; qm_session=x;b=2;  qm_session=\"y\" ", "qm_session"),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(CookieValues("xqm_session=1; qm_sessionx=2", "qm_session").empty());
  EXPECT_TRUE(CookieValues("", "qm_session").empty());
}

}  // namespace
}  // namespace quillmark::http
