#include "http/origin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/client_address.h"
#include "quillmark/errors.h"

namespace quillmark::http {
namespace {

using ::testing::HasSubstr;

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
  EXPECT_EQ(NormalizeOrigin("http://example.com:80"), "http://example.com");
  EXPECT_EQ(NormalizeOrigin("https://example.com:443"), "https://example.com");
  EXPECT_EQ(NormalizeOrigin("https://example.com:80"), "https://example.com:80");
  EXPECT_EQ(NormalizeOrigin("http://[::1]:8080"), "http://[::1]:8080");
  EXPECT_EQ(NormalizeOrigin("null"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("http://example.com/path"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("ftp://example.com"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("http://user@example.com"), std::nullopt);
  EXPECT_EQ(NormalizeOrigin("http://example.com:"), std::nullopt);
  EXPECT_EQ(OriginOfUrl("http://127.0.0.1:8080/class?act=del&id=3"), "http://127.0.0.1:8080");
  EXPECT_EQ(OriginOfUrl("/class"), std::nullopt);
}

// Only a host name or a bracketed IP literal, then one port of 1..65535;
// whatever is accepted normalises to a text that normalises to itself.
TEST(OriginCheckTest, AuthoritiesAreParsedStrictly) {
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

const std::vector<std::string> kLocalSite = {"http://127.0.0.1:8080", "http://localhost:8080"};

struct SameOriginCase {
  const char* name;
  HeaderList headers;
  bool same;
};

// The Host header plays no part: a rebinding page sends its own name as
// both Host and Origin, and the browser calls its requests same-origin.
TEST(OriginCheckTest, ComparesOriginThenRefererWithTheSitesOrigins) {
  const SameOriginCase cases[] = {
      {"fetch site same-origin alone", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"fetch site same-origin with the site's referer",
       {{"Sec-Fetch-Site", "same-origin"}, {"Referer", "http://127.0.0.1:8080/class"}},
       true},
      {"fetch site same-origin with the site's origin",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://localhost:8080"}},
       true},
      {"fetch site same-site (another port)",
       {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1:8080"}},
       false},
      {"fetch site cross-site",
       {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://127.0.0.1:8080/class"}},
       false},
      {"fetch site none (typed address)",
       {{"Sec-Fetch-Site", "none"}, {"Origin", "http://127.0.0.1:8080"}},
       false},
      {"origin equal", {{"Origin", "http://127.0.0.1:8080"}}, true},
      {"origin equal to the other name", {{"Origin", "http://localhost:8080"}}, true},
      {"origin equal, case and explicit port", {{"origin", "http://LocalHost:08080"}}, true},
      {"origin other port", {{"Origin", "http://127.0.0.1:9090"}}, false},
      {"origin other scheme", {{"Origin", "https://127.0.0.1:8080"}}, false},
      {"origin null", {{"Origin", "null"}}, false},
      {"origin wins over referer",
       {{"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8080/class"}},
       false},
      {"referer only, equal", {{"Referer", "http://127.0.0.1:8080/admin?page=2"}}, true},
      {"referer only, other host", {{"Referer", "http://evil.example/x"}}, false},
      {"referer prefix trick", {{"Referer", "http://127.0.0.1:8080.evil.example/"}}, false},
      {"neither", {}, false},
      {"rebinding: host and origin agree on a foreign name",
       {{"Host", "attacker.example:8080"},
        {"Origin", "http://attacker.example:8080"},
        {"Sec-Fetch-Site", "same-origin"}},
       false},
      {"host foreign, origin the site's",
       {{"Host", "attacker.example"}, {"Origin", "http://127.0.0.1:8080"}},
       true},
  };
  for (const SameOriginCase& c : cases) {
    EXPECT_EQ(IsSameOrigin(WithHeaders(c.headers), kLocalSite), c.same) << c.name;
  }
  EXPECT_FALSE(IsSameOrigin(WithHeaders({{"Origin", "http://127.0.0.1:8080"}}), {}));
}

TEST(OriginCheckTest, HttpsSiteNeedsHttpsOrigin) {
  const std::vector<std::string> site = {"https://admin.example"};
  EXPECT_TRUE(IsSameOrigin(WithHeaders({{"Origin", "https://admin.example"}}), site));
  EXPECT_TRUE(IsSameOrigin(WithHeaders({{"Origin", "https://admin.example:443"}}), site));
  EXPECT_FALSE(IsSameOrigin(WithHeaders({{"Origin", "http://admin.example"}}), site));
}

TEST(OriginCheckTest, HostMustNameOneOfTheOrigins) {
  const std::vector<std::string> site = {"https://admin.example.org", "http://127.0.0.1:8080",
                                         "http://[::1]:8080"};
  const struct {
    const char* host;
    bool ours;
  } cases[] = {
      {"admin.example.org", true},
      {"Admin.Example.ORG", true},
      {"admin.example.org:443", true},  // the default port, written out
      {"admin.example.org:8443", false},
      {"admin.example.org:80", false},  // http's default is not https's
      {"admin.example.org.", false},
      {"evil.admin.example.org", false},
      {"127.0.0.1:8080", true},
      {"127.0.0.1", false},  // the port is not the default one
      {"127.0.0.1:80", false},
      {"[::1]:8080", true},
      {"[0:0::1]:8080", false},  // compared as text, as the browser wrote it
      {"attacker.example:8080", false},
      {"127.0.0.1:8080@evil", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostIsOneOf(c.host, site), c.ours) << c.host;
  }
  EXPECT_FALSE(HostIsOneOf("127.0.0.1:8080", {}));
}

// A listener reached at an address answers a Host naming that address or
// a loopback name at its port, whatever it was bound to.
TEST(OriginCheckTest, HostMustNameTheListenersAddress) {
  const struct {
    const char* host;
    const char* local;
    bool ours;
  } cases[] = {
      {"10.1.2.3:9100", "10.1.2.3:9100", true},
      {"localhost:9100", "10.1.2.3:9100", true},
      {"[::1]:9100", "[fe80::1]:9100", true},
      {"[FE80::1]:9100", "[fe80::1]:9100", true},
      {"metrics.example:9100", "10.1.2.3:9100", false},
      {"10.1.2.3:9101", "10.1.2.3:9100", false},
      {"10.1.2.3", "10.1.2.3:9100", false},
      {"127.0.0.1:9100", "", false},  // no address known: nothing is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostNamesListener(c.host, c.local), c.ours) << c.host << " at " << c.local;
  }
}

// A loopback listen address stands for the names a browser on the same
// machine may use; the port is the bound one.
TEST(OriginCheckTest, LoopbackListenAddressesGiveTheirOrigins) {
  const std::vector<std::string> usual = {"http://127.0.0.1:8080", "http://localhost:8080",
                                          "http://[::1]:8080"};
  const struct {
    const char* listen;
    uint16_t port;
    std::vector<std::string> origins;
  } cases[] = {
      {"127.0.0.1:8080", 8080, usual},
      {"127.0.0.1:0", 8080, usual},
      {"localhost:8080", 8080, usual},
      {"[::1]:8080", 8080, usual},
      {"[::ffff:127.0.0.1]:8080",
       8080,
       {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080",
        "http://[::ffff:127.0.0.1]:8080"}},
      {"127.0.0.2:8080",
       8080,
       {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080",
        "http://127.0.0.2:8080"}},
      {"127.0.0.1:80", 80, {"http://127.0.0.1", "http://localhost", "http://[::1]"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoopbackOrigins(c.listen, c.port, false), c.origins) << c.listen;
    EXPECT_NO_THROW(RequireDerivableOrigins(c.listen, false)) << c.listen;
  }
}

TEST(OriginCheckTest, OtherListenAddressesNeedConfiguredOrigins) {
  for (const char* listen : {"0.0.0.0:8080", "[::]:8080", "192.168.1.10:8080", "[2001:db8::1]:80",
                             "128.0.0.1:8080", "[::2]:8080"}) {
    try {
      LoopbackOrigins(listen, 8080, false);
      ADD_FAILURE() << listen << " derived origins";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("serving ") + listen + " needs --origin URL"));
      EXPECT_THAT(e.what(), HasSubstr("QUILLMARK_ORIGIN"));
    }
    EXPECT_THROW(RequireDerivableOrigins(listen, false), Error) << listen;
  }
  // Secure cookies mean an HTTPS proxy in front, on an address only the
  // operator knows, even when the proxy runs on this machine.
  try {
    RequireDerivableOrigins("127.0.0.1:8080", true);
    ADD_FAILURE() << "secure cookies derived origins";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("--secure-cookies needs --origin URL"));
  }
}

}  // namespace
}  // namespace quillmark::http

namespace quillmark::http {
namespace {

// Who sent a request (client_address.h), beside the origin checks: both
// decide what a request's headers may claim.
TEST(ClientAddressTest, TrustedProxiesParse) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},
      {"10.0.0.0/8", true},
      {"0.0.0.0/0", true},
      {"::1", true},
      {"fd00::/8", true},
      {"::/0", true},
      {"2001:DB8::1/128", true},
      {"", false},
      {"localhost", false},
      {"10.0.0.0/33", false},
      {"::/129", false},
      {"10.0.0.0/", false},
      {"10.0.0.0/-1", false},
      {"10.0.0.0/8x", false},
      {"1.2.3", false},
      {"[::1]", false},
      {"1.2.3.4:80", false},
      {" 1.2.3.4", false},
      {"/8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAddressRange(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(ClientAddressTest, BelievesForwardedForOnlyFromTrustedProxies) {
  std::vector<AddressRange> trusted;
  for (const char* proxy : {"127.0.0.1", "10.0.0.0/8", "::1"}) {
    trusted.push_back(*ParseAddressRange(proxy));
  }
  const struct {
    const char* what;
    const char* peer;
    HeaderList headers;
    const char* client;
  } cases[] = {
      {"untrusted peer, no header", "203.0.113.9", {}, "203.0.113.9"},
      {"untrusted peer's header is ignored",
       "203.0.113.9",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "203.0.113.9"},
      {"just outside a trusted range",
       "11.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "11.0.0.1"},
      {"trusted peer, no header", "127.0.0.1", {}, "127.0.0.1"},
      {"trusted peer names the client",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7"},
      {"the client's own entries on the left are not believed",
       "127.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6, 198.51.100.7"}},
       "198.51.100.7"},
      {"inner trusted proxies are walked past",
       "10.9.8.7",
       {{"X-Forwarded-For", "6.6.6.6,198.51.100.7, 10.0.0.2,\t10.255.0.1"}},
       "198.51.100.7"},
      {"every entry trusted: the leftmost",
       "127.0.0.1",
       {{"X-Forwarded-For", "10.0.0.5, 10.0.0.6"}},
       "10.0.0.5"},
      {"several headers read as one list",
       "127.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6"}, {"x-forwarded-for", "198.51.100.7, 10.0.0.1"}},
       "198.51.100.7"},
      {"the client in an earlier header",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7"}, {"X-Forwarded-For", "10.0.0.1"}},
       "198.51.100.7"},
      {"a malformed entry on the walk: the peer",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7, unknown"}},
       "127.0.0.1"},
      {"an empty entry on the walk: the peer",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7, , 10.0.0.1"}},
       "127.0.0.1"},
      {"an empty header: the peer", "127.0.0.1", {{"X-Forwarded-For", ""}}, "127.0.0.1"},
      {"an entry with a port: the peer",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7:5555"}},
       "127.0.0.1"},
      {"malformed entries left of the client are never read",
       "127.0.0.1",
       {{"X-Forwarded-For", "garbage, 198.51.100.7"}},
       "198.51.100.7"},
      {"IPv6 in its usual form", "::1", {{"X-Forwarded-For", "2001:DB8:0::0001"}}, "2001:db8::1"},
      {"IPv6 in brackets", "::1", {{"X-Forwarded-For", "[2001:db8::1]"}}, "2001:db8::1"},
      {"IPv4 in brackets: the peer", "::1", {{"X-Forwarded-For", "[198.51.100.7]"}}, "::1"},
      {"a mapped peer matches its IPv4 range",
       "::ffff:127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7"},
      {"a mapped entry matches its IPv4 range",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7, ::ffff:10.0.0.1"}},
       "198.51.100.7"},
      {"other forwarding headers are not read",
       "127.0.0.1",
       {{"Forwarded", "for=198.51.100.7"}, {"X-Real-IP", "198.51.100.8"}},
       "127.0.0.1"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.peer = c.peer;
    request.headers = c.headers;
    EXPECT_EQ(ClientAddress(request, trusted), c.client) << c.what;
  }
  HttpRequest direct;
  direct.peer = "127.0.0.1";
  direct.headers = {{"X-Forwarded-For", "198.51.100.7"}};
  EXPECT_EQ(ClientAddress(direct, {}), "127.0.0.1") << "no proxy trusted";
}

}  // namespace
}  // namespace quillmark::http
