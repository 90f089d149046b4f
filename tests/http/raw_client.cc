#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillmark::http::testing {

using namespace std::chrono_literals;

RawClient::RawClient(uint16_t port, const char* source, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to = from;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  bool ok = true;
  if (source != nullptr) {
    inet_pton(AF_INET, source, &from.sin_addr);
    ok = bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  if (!ok || connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    connect_error_ = errno;
    Close();
  }
}

RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      connect_error_(other.connect_error_),
      pending_(std::move(other.pending_)),
      error_(std::move(other.error_)) {}

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawClient::Readable(std::chrono::milliseconds wait) {
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

std::optional<HttpResponse> RawClient::Read(bool head) {
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  std::string text = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);
  HttpResponse response;
  if (!text.starts_with("HTTP/1.1 ") || text.size() < 12) {
    error_ = "not a status line: " + text.substr(0, 40);
    return std::nullopt;
  }
  response.status = std::stoi(text.substr(9, 3));
  for (size_t at = text.find("\r\n") + 2; at < text.size();) {
    size_t eol = text.find("\r\n", at);
    std::string line = text.substr(at, eol - at);
    size_t colon = line.find(':');
    size_t value = line.find_first_not_of(' ', colon + 1);
    response.AddHeader(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    at = eol + 2;
  }
  const int status = response.status;
  if (head || status < 200 || status == 204 || status == 304) return response;
  const std::string* length = response.Header("Content-Length");
  size_t size = length == nullptr ? 0 : std::stoul(*length);
  while (pending_.size() < size) {
    if (!Fill()) return std::nullopt;
  }
  response.body = pending_.substr(0, size);
  pending_.erase(0, size);
  return response;
}

std::string RawClient::ReadToEnd() {
  while (Fill()) {
  }
  std::string rest = std::exchange(pending_, {});
  if (error_ != "EOF") rest += "<" + error_ + ">";
  return rest;
}

bool RawClient::Fill() {
  char buf[16384];
  ssize_t n;
  do {
    n = fd_ < 0 ? -1 : recv(fd_, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n == 0) {
    error_ = "EOF";
  } else {
    error_ = errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : std::strerror(errno);
  }
  return false;
}

void Gate::Pass() {
  std::unique_lock lock(mutex_);
  ++arrived_;
  changed_.notify_all();
  changed_.wait_for(lock, 10s, [this] { return open_; });
}

bool Gate::Arrived(int n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
}

void Gate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

std::string AnswerBody(RawClient& client) {
  std::optional<HttpResponse> response = client.Read();
  return response.has_value() ? response->body : "<no answer: " + client.error() + ">";
}

std::string Ask(RawClient& client, std::string_view target) {
  if (!client.Send(Get(target))) return "<not sent>";
  return AnswerBody(client);
}

bool Closes(const HttpResponse& response) {
  const std::string* connection = response.Header("Connection");
  return connection != nullptr && *connection == "close";
}

}  // namespace quillmark::http::testing
