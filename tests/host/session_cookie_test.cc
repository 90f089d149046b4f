/*
 * Checks the helpers around the session cookie, without a database: making and recognising ids,
 * hashing them for storage, reading and writing the cookie headers, and generating passwords.
 * Randomness is tested by shape and by the absence of repeats in a small sample.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/session_store.h"
#include "host/site_setup.h"

namespace quillmark::host {
namespace {

TEST(SessionCookieTest, IdsAreFresh256BitBase64Url) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = NewSessionId();
    // Each Base64 character carries 6 bits: 42 hold only 252 of the 256, so a 43rd is needed, and
    // no padding is added.
    EXPECT_EQ(id.size(), 43u);
    EXPECT_TRUE(IsWellFormedSessionId(id)) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_FALSE(IsWellFormedSessionId(""));
  EXPECT_FALSE(IsWellFormedSessionId(std::string(42, 'a')));
  // With the extra character the length is right at 43, so only the alphabet can refuse these two.
  EXPECT_FALSE(IsWellFormedSessionId(std::string(42, 'a') + "="));
  EXPECT_FALSE(IsWellFormedSessionId(std::string(42, 'a') + "+"));
}

TEST(SessionCookieTest, StoredHashIsNotTheId) {
  std::string id = NewSessionId();
  std::string hash = HashForStorage(id);
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find(id), std::string::npos);
  // The same id must give the same hash every time, or a stored session could not be found again.
  EXPECT_EQ(hash, HashForStorage(id));
  EXPECT_NE(hash, HashForStorage(NewSessionId()));
}

TEST(SessionCookieTest, ReadsEveryCookieOfTheName) {
  EXPECT_EQ(CookieValues("qm_session=abc", kSessionCookie), std::vector<std::string>{"abc"});
  // Spaces around a pair and quotes around a value are dropped, and repeated cookies come back in
  // header order.
  EXPECT_EQ(CookieValues("a=1; qm_session=x;b=2;  qm_session=\"y\" ", kSessionCookie),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(CookieValues("xqm_session=1; qm_sessionx=2", kSessionCookie).empty());
  EXPECT_TRUE(CookieValues("", kSessionCookie).empty());
}

TEST(SessionCookieTest, CookieAttributes) {
  EXPECT_EQ(SessionCookieHeader("ID", false), "qm_session=ID; HttpOnly; SameSite=Strict; Path=/");
  // Browsers accept the __Host- prefix only together with Secure and Path=/ and without a Domain.
  EXPECT_EQ(SessionCookieHeader("ID", true),
            "__Host-qm_session=ID; HttpOnly; SameSite=Strict; Path=/; Secure");
  EXPECT_NE(ClearedSessionCookieHeader(false).find("Max-Age=0"), std::string::npos);
  EXPECT_NE(ClearedSessionCookieHeader(true).find("; Secure"), std::string::npos);
}

TEST(SessionCookieTest, GeneratedPasswordsUseTheUnambiguousAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string pw = GeneratePassword(16);
    ASSERT_EQ(pw.size(), 16u);
    EXPECT_EQ(pw.find_first_of("0O1lIo \"'"), std::string::npos) << pw;
    EXPECT_TRUE(seen.insert(pw).second);
  }
}

}  // namespace
}  // namespace quillmark::host
