#include "web/app/request_input.h"

#include <gtest/gtest.h>

#include <string>

#include "web/app/host_error.h"

namespace quillmark::web {
namespace {

http::HttpRequest Make(std::string method, std::string target, std::string body = {},
                       http::HeaderList headers = {}) {
  http::HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return request;
}

int StatusOf(const http::HttpRequest& request) {
  try {
    ReadRequestInput(request);
  } catch (const HttpError& e) {
    return e.status();
  }
  return 200;
}

const http::HeaderList kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

TEST(RequestInputTest, DecodesQueryAndFormKeepingEveryByte) {
  RequestInput input = ReadRequestInput(
      Make("POST", "/admin?act=savenew&page=2&q=a+b%2Bc", "S1=ab%00cd&T1=+x+&S1=second", kForm));
  EXPECT_EQ(input.path, "/admin");
  ASSERT_EQ(input.query.size(), 3u);
  EXPECT_EQ(input.query[2].second, "a b+c");
  EXPECT_EQ(FirstValue(input.form, "S1"), std::string("ab\0cd", 5));
  EXPECT_EQ(FirstValue(input.form, "T1"), " x ");
  EXPECT_EQ(FirstValue(input.form, "absent"), "");
}

TEST(RequestInputTest, GetBodiesAreNotForms) {
  RequestInput input = ReadRequestInput(Make("GET", "/class", "act=del&id=1", kForm));
  EXPECT_TRUE(input.form.empty());
}

TEST(RequestInputTest, PathIsDecodedButPlusStays) {
  EXPECT_EQ(ReadRequestInput(Make("GET", "/cl%61ss")).path, "/class");
  EXPECT_EQ(ReadRequestInput(Make("GET", "/a+b")).path, "/a+b");
}

TEST(RequestInputTest, RefusesMalformedInput) {
  struct Case {
    http::HttpRequest request;
    int status;
  };
  const Case cases[] = {
      {Make("GET", "/class?id=%FF"), 400},
      {Make("GET", "/class?%C3%28=1"), 400},
      {Make("GET", "/class?id=%4"), 400},
      {Make("GET", "/cl%ZZss"), 400},
      {Make("GET", "/class%FF"), 400},
      {Make("POST", "/admin", "T5=%E6%A0", kForm), 400},
      {Make("POST", "/admin", "T5=%", kForm), 400},
      {Make("POST", "/admin", "T5=x", {{"Content-Type", "multipart/form-data; boundary=x"}}), 415},
      {Make("POST", "/admin", "T5=x", {{"Content-Type", "application/x-www-form-urlencoded; charset=iso-8859-1"}}), 415},
      {Make("POST", "/admin", "T5=x"), 415},
      {Make("POST", "/admin", "T5=x", {{"Content-Type", "Application/X-WWW-Form-Urlencoded; Charset=UTF-8"}}), 200},
      {Make("POST", "/logout"), 200},
      {Make("GET", "/class?T1=%E6%A0%8F%E7%9B%AE"), 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.request), c.status) << c.request.target << " " << c.request.body;
  }
}

}  // namespace
}  // namespace quillmark::web
