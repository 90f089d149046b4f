// What the listener tests speak to the HTTP listener with: a raw-socket
// client, a latch that holds handlers until a test lets them go, and the
// small request and answer helpers they share.
#ifndef QUILLMARK_TESTS_HTTP_RAW_CLIENT_H_
#define QUILLMARK_TESTS_HTTP_RAW_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_server.h"

namespace quillmark::http::testing {

// A client socket that reads answers byte-exact. A read gives up after
// 10 s, so a listener that never answers fails a test instead of hanging it.
class RawClient {
 public:
  // Connects to 127.0.0.1:port, from `source` (another 127/8 address) if
  // given, with a receive buffer of that size if given.
  explicit RawClient(uint16_t port, const char* source = nullptr, int receive_buffer = 0);
  RawClient(RawClient&& other) noexcept;
  ~RawClient() { Close(); }

  bool connected() const { return fd_ >= 0; }
  int connect_error() const { return connect_error_; }
  // What ended the last read that came up short: "EOF", "timed out" or errno's text.
  const std::string& error() const { return error_; }
  void Close();

  bool Send(std::string_view bytes);

  // True when an answer (or the end) is waiting, after at most `wait`.
  bool Readable(std::chrono::milliseconds wait);

  // One response: a bodiless one for HEAD, 1xx, 204 and 304, else as long
  // as its Content-Length. Nothing when the connection ends first.
  std::optional<HttpResponse> Read(bool head = false);

  // Whatever comes until the end: "" when the listener closed cleanly
  // after its answers, and "<why>" appended when the end was not an EOF.
  std::string ReadToEnd();

 private:
  bool Fill();

  int fd_ = -1;
  int connect_error_ = 0;
  std::string pending_;
  std::string error_;
};

// Holds whoever passes until the test opens it, and counts them. Every
// wait gives up after 10 s so that a fault fails rather than hangs.
class Gate {
 public:
  void Pass();
  bool Arrived(int n);
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

std::string Get(std::string_view target);

// The body of the next answer on `client`, or why none came.
std::string AnswerBody(RawClient& client);

// The body of the answer to a GET of `target`.
std::string Ask(RawClient& client, std::string_view target);

bool Closes(const HttpResponse& response);

}  // namespace quillmark::http::testing

#endif  // QUILLMARK_TESTS_HTTP_RAW_CLIENT_H_
