// Requests whose answers must not depend on how their bytes are cut into
// packets: bodies fixed and chunked, pipelined pairs, malformed lines and
// the smuggling shapes the listener refuses. Shared by the framer's own
// test and the listener's, which use the same limits.
#ifndef QUILLMARK_TESTS_HTTP_FRAMING_CASES_H_
#define QUILLMARK_TESTS_HTTP_FRAMING_CASES_H_

#include <string>
#include <vector>

namespace quillmark::http::testing {

constexpr size_t kFramingHeaderLimit = 8192;
constexpr size_t kFramingBodyLimit = 100'000;

struct FramingCase {
  const char* name;
  std::string bytes;
  // The status of each answer in turn: 200 for a request served, else the
  // refusal. After the last the connection closes.
  std::vector<int> answers;
};

inline std::vector<FramingCase> FramingCases() {
  const std::string chunked = "Host: test\r\nTransfer-Encoding: chunked\r\n";
  const std::string closing = "Connection: close\r\n";
  return {
      {"chunked body over 64 KB",
       "POST /login HTTP/1.1\r\n" + chunked + closing + "\r\n11170\r\n" + std::string(70'000, 'a') +
           "\r\n0\r\n\r\n",
       {200}},
      {"chunked body holding bare LFs",
       "POST /f HTTP/1.1\r\n" + chunked + closing + "\r\n5\r\na\nb\nc\r\n0\r\n\r\n",
       {200}},
      {"chunk extension and trailer",
       "POST /t HTTP/1.1\r\n" + chunked + closing + "\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n",
       {200}},
      {"fixed body",
       "POST /p HTTP/1.1\r\nHost: test\r\nContent-Length: 11\r\n" + closing + "\r\nhello world",
       {200}},
      {"pipelined pair",
       "GET /one HTTP/1.1\r\nHost: test\r\n\r\nPOST /two HTTP/1.1\r\nHost: test\r\n"
       "Content-Length: 3\r\n" +
           closing + "\r\nabc",
       {200, 200}},
      {"pipelined after a chunked body",
       "POST /c HTTP/1.1\r\n" + chunked +
           "\r\n2\r\nab\r\n0\r\n\r\nGET /next HTTP/1.1\r\nHost: test\r\n" + closing + "\r\n",
       {200, 200}},
      {"HTTP/1.0 chunked asking to keep alive, then another",
       "POST /old HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: test\r\n\r\n",
       {200}},
      {"malformed request line, then more",
       "NOT A REQUEST\r\n\r\nGET / HTTP/1.1\r\nHost: test\r\n\r\n",
       {400}},
      {"request line without a version, then more", "GET /\r\nHost: test\r\n\r\nmore", {400}},
      // Read on into what follows, a version too short to be one looks
      // like part of a longer one.
      {"request line with a short version, then more",
       "GET / t\r\nHost: test\r\n\r\nGET / HTTP/1.1\r\nHost: test\r\n\r\n",
       {400}},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: test\r\n\r\n", {505}},
      {"header too large",
       "GET / HTTP/1.1\r\nHost: test\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
       {431}},
      {"declared body too large",
       "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 100001\r\n\r\n",
       {413}},
      {"chunked body too large",
       "POST / HTTP/1.1\r\n" + chunked + "\r\n186a1\r\n" + std::string(300, 'c'),
       {413}},
      {"a chunk size that is no number",
       "POST / HTTP/1.1\r\n" + chunked + "\r\nzz\r\nab\r\n",
       {400}},
      {"length and chunked both",
       "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       {400}},
      {"two different lengths",
       "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       {400}},
      {"a coding other than chunked",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       {400}},
      {"chunked twice",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       {400}},
      {"another coding, then chunked",
       "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       {501}},
      {"bare LF in the header", "GET / HTTP/1.1\r\nHost: test\nX: a\r\n\r\n", {400}},
      {"bare CR in the header", "GET / HTTP/1.1\r\nHost: test\r\nX: a\rb\r\n\r\n", {400}},
      {"NUL in the header",
       std::string("GET / HTTP/1.1\r\nHost: test\r\nX: a") + '\0' + "b\r\n\r\n",
       {400}},
      {"folded header line", "GET / HTTP/1.1\r\nHost: test\r\nX: a\r\n b\r\n\r\n", {400}},
      {"no Host", "GET / HTTP/1.1\r\nX: a\r\n\r\n", {400}},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: test\r\nHost: other\r\n\r\n", {400}},
  };
}

// Each way the tests cut a request: whole, in two at every position of its
// first 200 bytes, and byte by byte.
inline std::vector<std::vector<std::string>> Cuts(const std::string& bytes) {
  std::vector<std::vector<std::string>> cuts;
  cuts.push_back({bytes});
  for (size_t at = 1; at < bytes.size() && at <= 200; ++at) {
    cuts.push_back({bytes.substr(0, at), bytes.substr(at)});
  }
  std::vector<std::string> bytewise;
  for (char c : bytes) bytewise.emplace_back(1, c);
  cuts.push_back(std::move(bytewise));
  return cuts;
}

}  // namespace quillmark::http::testing

#endif  // QUILLMARK_TESTS_HTTP_FRAMING_CASES_H_
