// The host's own answers as the listener gets them: HEAD beside GET, and
// the static files' caching.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "web/app/host_app.h"
#include "web/layout/page_layout.h"
#include "web/layout/static_assets.h"
#include "http/gunzip.h"

namespace quillmark::web {
namespace {

using http::HeaderList;
using http::HttpResponse;
using http::testing::Gunzip;

// The host's own answers, through HostApp::Handle, as the listener gets
// them; none of these needs the database.
class HostAnswerTest : public ::testing::Test {
 protected:
  static HostConfig Config() {
    HostConfig config;
    config.db_url = "sqlite:/nonexistent/dir/site.db";
    // A long name takes the sign-in and error pages past 1 KB.
    for (int i = 0; i < 300; ++i) config.org += "单位";
    config.log = [](std::string_view) {};
    config.origins = {"http://127.0.0.1:1"};
    return config;
  }

  HttpResponse Answer(std::string method, std::string target, HeaderList headers = {}) {
    http::HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.headers.emplace_back("Host", "127.0.0.1:1");
    return app_.Handle(request);
  }

  static std::string Text(const std::string* name) { return name == nullptr ? "(none)" : *name; }

  HostApp app_{Config()};
};

TEST_F(HostAnswerTest, HeadGetsTheHeadersOfGet) {
  for (const char* target : {"/login", "/nothing-here", "/static/site.css"}) {
    for (bool gzip : {false, true}) {
      HeaderList headers;
      if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
      HttpResponse get = Answer("GET", target, headers);
      HttpResponse head = Answer("HEAD", target, headers);
      EXPECT_EQ(head.status, get.status) << target;
      EXPECT_EQ(head.BodySize(), get.BodySize()) << target << " gzip " << gzip;
      EXPECT_EQ(head.headers, get.headers) << target << " gzip " << gzip;
      EXPECT_EQ(get.Header("Content-Encoding") != nullptr, gzip) << target;
      ASSERT_NE(get.Header("Vary"), nullptr) << target;
    }
  }
}

TEST_F(HostAnswerTest, StaticFilesAreKeptUnderTheirVersionAndRevalidatedElsewhere) {
  for (const StaticAsset* asset : {&StylesheetAsset(), &ScriptAsset()}) {
    SCOPED_TRACE(asset->path);
    const std::string version(asset->version);
    const std::string tag(asset->tag);
    const std::string current = std::string(asset->path) + "?v=" + version;
    const std::string old = std::string(asset->path) + "?v=0123456789abcdef";
    constexpr const char* kForGood = "public, max-age=31536000, immutable";
    struct Case {
      std::string target;
      HeaderList headers;
      int status;
      const char* cache_control;
    };
    const Case cases[] = {
        {current, {}, 200, kForGood},
        {std::string(asset->path), {}, 200, "no-cache"},
        {old, {}, 200, "no-cache"},
        {current, {{"If-None-Match", tag}}, 304, kForGood},
        {old, {{"If-None-Match", tag}}, 304, "no-cache"},
        {current, {{"If-None-Match", "\"" + version + "\""}}, 304, kForGood},  // weak comparison
        {current, {{"If-None-Match", "\"other\", " + tag}}, 304, kForGood},
        {current, {{"If-None-Match", "*"}}, 304, kForGood},
        {current, {{"If-None-Match", "\"other\""}}, 200, kForGood},
        {current, {{"If-None-Match", "W/\"" + version.substr(1) + "\""}}, 200, kForGood},
    };
    for (const Case& c : cases) {
      const std::string label = c.target + " " + ::testing::PrintToString(c.headers);
      HttpResponse css = Answer("GET", c.target, c.headers);
      EXPECT_EQ(css.status, c.status) << label;
      EXPECT_EQ(Text(css.Header("ETag")), tag) << label;
      EXPECT_EQ(Text(css.Header("Cache-Control")), c.cache_control) << label;
      EXPECT_EQ(Text(css.Header("Vary")), "Accept-Encoding") << label;
      if (c.status == 304) {
        EXPECT_EQ(css.BodySize(), 0u) << label;
      } else {
        EXPECT_EQ(css.WholeBody(), asset->bytes) << label;
      }
    }
    ASSERT_EQ(version.size(), 16u);
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The gzip bytes, made once, are the file.
    HttpResponse gzipped = Answer("GET", current, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(Text(gzipped.Header("Content-Encoding")), "gzip");
    EXPECT_EQ(Gunzip(gzipped.WholeBody()), asset->bytes);
    EXPECT_EQ(Answer("GET", current, {{"Accept-Encoding", "gzip"}}).body, gzipped.body);
    EXPECT_EQ(Text(gzipped.Header("Content-Type")), asset->content_type);
  }
}

}  // namespace
}  // namespace quillmark::web
