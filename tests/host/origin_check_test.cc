#include "host/origin_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmark::host {
namespace {

// The method and target are fixed, so the cases built with it differ in their headers alone.
HttpRequest WithHeaders(HeaderList headers) {
  HttpRequest request;
  request.method = "POST";
  request.target = "/class";
  request.headers = std::move(headers);
  return request;
}

TEST(OriginCheckTest, NormalizesOrigins) {
  EXPECT_EQ(NormalizeOrigin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(NormalizeOrigin("HTTP://Example.COM"), "http://example.com");
  // A port is dropped only when it is the default of its own scheme, so 80 goes from an http
  // origin but stays on an https one below.
  EXPECT_EQ(NormalizeOrigin("http://example.com:80"), "http://example.com");
  EXPECT_EQ(NormalizeOrigin("https://example.com:443"), "https://example.com");
  EXPECT_EQ(NormalizeOrigin("https://example.com:80"), "https://example.com:80");
  EXPECT_EQ(NormalizeOrigin("http://[::1]:8080"), "http://[::1]:8080");
  // Browsers send the literal "null" for an origin they won't name; it must not become a value
  // that could equal anything.
  EXPECT_EQ(NormalizeOrigin("null"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("http://example.com/path"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("ftp://example.com"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("http://user@example.com"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("http://example.com:"), std::nullopt);
  // Unlike NormalizeOrigin, which refuses a path, this cuts the path and query off, as a Referer
  // needs. A relative URL has no origin to give.
  EXPECT_EQ(OriginOfUrl("http://127.0.0.1:8080/class?act=del&id=3"), "http://127.0.0.1:8080");
  EXPECT_EQ(OriginOfUrl("/class"), std::nullopt);
}

// Only a host name or a bracketed IP literal, then one port of 1..65535;
// whatever is accepted normalises to a text that normalises to itself.
TEST(OriginCheckTest, AuthoritiesAreParsedStrictly) {
  // Ports are read as numbers, so ":0080" is 80 and is dropped as http's default, while ":08080"
  // becomes ":8080". A port too long for a 64-bit integer must be refused and not wrap round to a
  // valid one. A mapped IPv6 address is only lower-cased, not turned into its IPv4 form.
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"http://:80", std::nullopt},
      {"http://", std::nullopt},
      {"http://:8080", std::nullopt},
      {"http://u9:80u9:80", std::nullopt},
      {"http://example.com:8080:8080", std::nullopt},
      {"http://example.com:0", std::nullopt},
      {"http://example.com:65536", std::nullopt},
      {"http://example.com:99999999999999999999", std::nullopt},
      {"http://example.com:-1", std::nullopt},
      {"http://[]:80", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[::1]x", std::nullopt},
      {"http://[::1]:", std::nullopt},
      {"http://[g::1]", std::nullopt},
      {"http://exa[mple.com", std::nullopt},
      {"http://example.com:65535", "http://example.com:65535"},
      {"http://example.com:0080", "http://example.com"},
      {"http://example.com:08080", "http://example.com:8080"},
      {"https://[::1]:443", "https://[::1]"},
      {"http://[::FFFF:127.0.0.1]:8080", "http://[::ffff:127.0.0.1]:8080"},
      {"http://my_host.internal", "http://my_host.internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::optional<std::string> once = NormalizeOrigin(c.in);
    EXPECT_EQ(once, c.out);
    if (once) {
      EXPECT_EQ(NormalizeOrigin(*once), once);
    }
  }
}

// One request's headers and the verdict expected for them; name only labels a failure.
struct SameOriginCase {
  const char* name;
  HeaderList headers;
  bool same;
};

TEST(OriginCheckTest, DecidesByFetchSiteThenOriginThenReferer) {
  const SameOriginCase cases[] = {
      {"fetch site same-origin", {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {"fetch site same-site (another port)",
       {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-site"},
        {"Origin", "http://127.0.0.1:8080"}},
       false},
      {"fetch site cross-site", {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {"fetch site none (typed address)", {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "none"}}, false},
      {"origin equal", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, true},
      {"origin equal, case and default port",
       {{"host", "Example.com"}, {"origin", "http://example.COM:80"}}, true},
      {"origin other port", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:9090"}}, false},
      {"origin other scheme", {{"Host", "127.0.0.1:8080"}, {"Origin", "https://127.0.0.1:8080"}}, false},
      {"origin null", {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, false},
      {"origin wins over referer",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"},
        {"Referer", "http://127.0.0.1:8080/class"}},
       false},
      {"referer only, equal", {{"Host", "127.0.0.1:8080"}, {"Referer", "http://127.0.0.1:8080/admin?page=2"}}, true},
      {"referer only, other host", {{"Host", "127.0.0.1:8080"}, {"Referer", "http://evil.example/x"}}, false},
      {"referer prefix trick",
       {{"Host", "127.0.0.1:8080"}, {"Referer", "http://127.0.0.1:8080.evil.example/"}}, false},
      {"neither", {{"Host", "127.0.0.1:8080"}}, false},
      {"no host", {{"Origin", "http://127.0.0.1:8080"}}, false},
  };
  for (const SameOriginCase& c : cases) {
    EXPECT_EQ(IsSameOrigin(WithHeaders(c.headers), "http"), c.same) << c.name;
  }
}

TEST(OriginCheckTest, HttpsSiteNeedsHttpsOrigin) {
  HttpRequest request = WithHeaders({{"Host", "admin.example"}, {"Origin", "https://admin.example"}});
  EXPECT_TRUE(IsSameOrigin(request, "https"));
  EXPECT_FALSE(IsSameOrigin(request, "http"));
}

TEST(OriginCheckTest, StateChangingRequests) {
  EXPECT_TRUE(IsStateChanging("POST", {}, {}));
  EXPECT_TRUE(IsStateChanging("PUT", {}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "edit"}, {"id", "3"}}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "addnew"}}, {}));
  EXPECT_FALSE(IsStateChanging("GET", {{"act", "Del"}}, {}));  // the pages ignore it too
  for (const char* act : {"del", "save", "savenew"}) {
    EXPECT_TRUE(IsStateChanging("GET", {{"act", act}}, {})) << act;
    EXPECT_TRUE(IsStateChanging("HEAD", {{"act", act}}, {})) << act;
  }
  // A second act behind a harmless first one still counts.
  EXPECT_TRUE(IsStateChanging("GET", {{"act", "edit"}, {"act", "del"}}, {}));
}

}  // namespace
}  // namespace quillmark::host
