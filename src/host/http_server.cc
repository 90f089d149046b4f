#include "host/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "quillmark/errors.h"

namespace quillmark::host {

// Lives from the connection's accept to its close; each request on a
// kept-alive connection starts it afresh in the URI callback.
struct HttpServer::Connection {
  ReceivedRequest received;
  bool headers_seen = false;
  bool answered = false;
  size_t discarded = 0;
  std::chrono::steady_clock::time_point start;

  void Begin(const char* uri) {
    received = ReceivedRequest();
    received.request.target = uri ? uri : "";
    headers_seen = false;
    answered = false;
    discarded = 0;
    start = std::chrono::steady_clock::now();
  }
};

void LogToStderr(std::string_view line) {
  static std::mutex mutex;
  std::string out(line);
  // The newline joins the text before the one write under the lock, so lines from different
  // threads can't interleave.
  out += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string LogSafe(std::string_view text, size_t max) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // The limit counts escaped output and is tested before a byte is added, so an escape is never
    // cut in half: at 198 of 200 a control byte still gets its four characters.
    if (out.size() >= max) {
      out += "...";
      break;
    }
    // The backslash is escaped too, so a newline, shown as \x0a, can't be confused with those four
    // characters in the text itself, which come out as \x5cx0a.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ListenAddress ParseListenAddress(std::string_view listen) {
  ListenAddress address;
  std::string_view host;
  std::string_view port;
  if (listen.starts_with('[')) {
    size_t close = listen.find(']');
    if (close == std::string_view::npos || close + 1 >= listen.size() ||
        listen[close + 1] != ':') {
      throw Error("listen address must look like [::1]:8080, not \"" +
                  std::string(listen) + "\"");
    }
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
    address.ipv6 = true;
  } else {
    size_t colon = listen.rfind(':');
    if (colon == std::string_view::npos) {
      throw Error("listen address must be HOST:PORT, not \"" + std::string(listen) + "\"");
    }
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
  }
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535) {
    throw Error("listen port must be a number from 0 to 65535, not \"" + std::string(port) + "\"");
  }
  address.port = static_cast<uint16_t>(value);
  if (host == "localhost" || host.empty()) host = address.ipv6 ? "::1" : "127.0.0.1";
  address.host = std::string(host);
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(address.ipv6 ? AF_INET6 : AF_INET, address.host.c_str(), buf) != 1) {
    throw Error("listen host must be a numeric IP address or localhost, not \"" +
                address.host + "\"");
  }
  return address;
}

struct Callbacks {
  static void Notify(void*, MHD_Connection*, void** socket_context,
                     MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      // Owned by libmicrohttpd's per-connection slot until the close notice.
      *socket_context = std::make_unique<HttpServer::Connection>().release();
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      std::unique_ptr<HttpServer::Connection> owned(
          static_cast<HttpServer::Connection*>(*socket_context));
      *socket_context = nullptr;
    }
  }

  // Runs before libmicrohttpd decodes the target, so the raw query (with
  // "+" and escapes intact) reaches ParseFormUrlEncoded.
  static void* UriLog(void*, const char* uri, MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return nullptr;
    auto* state = static_cast<HttpServer::Connection*>(info->socket_context);
    state->Begin(uri);
    return state;
  }

  static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key,
                                  size_t key_size, const char* value, size_t value_size) {
    auto* headers = static_cast<HeaderList*>(cls);
    headers->emplace_back(std::string(key ? key : "", key ? key_size : 0),
                          std::string(value ? value : "", value ? value_size : 0));
    return MHD_YES;
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char*,
                           const char* method, const char*, const char* upload_data,
                           size_t* upload_data_size, void** con_cls) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* state = static_cast<HttpServer::Connection*>(*con_cls);
    if (state == nullptr) return MHD_NO;
    ReceivedRequest& received = state->received;
    const size_t limit = server->limits_.max_body_bytes;

    if (!state->headers_seen) {
      state->headers_seen = true;
      received.request.method = method ? method : "";
      MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader,
                                  &received.request.headers);
      // A declared length past the limit is answered before the body is read.
      if (const std::string* length = received.request.Header("Content-Length")) {
        unsigned long long declared = 0;
        auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
        if (ec == std::errc() && ptr == length->data() + length->size() && declared > limit) {
          received.body_too_large = true;
          return Respond(server, connection, *state);
        }
      }
      return MHD_YES;
    }
    if (state->answered) {
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (*upload_data_size > 0) {
      size_t n = *upload_data_size;
      *upload_data_size = 0;
      if (!received.body_too_large && received.request.body.size() + n <= limit) {
        received.request.body.append(upload_data, n);
        return MHD_YES;
      }
      if (!received.body_too_large) {
        received.body_too_large = true;
        std::string().swap(received.request.body);
      }
      // A chunked body of unknown length: libmicrohttpd takes no answer
      // before the body is read, so read on to answer 413, but not without
      // end.
      state->discarded += n;
      if (state->discarded <= 4 * limit) return MHD_YES;
      server->log_(LogSafe(received.request.method, 16) + " " +
                   LogSafe(received.request.RawPath()) + " closed: body far over the limit");
      return MHD_NO;
    }
    return Respond(server, connection, *state);
  }

  static MHD_Result Respond(HttpServer* server, MHD_Connection* connection,
                            HttpServer::Connection& state);

  static void Log(void* cls, const char* format, va_list ap) {
    auto* server = static_cast<HttpServer*>(cls);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    std::string_view line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    server->log_("http: " + LogSafe(line, 300));
  }
};

HttpServer::HttpServer(ServerLimits limits, RequestHandler handler, LogSink log)
    : limits_(limits), handler_(std::move(handler)), log_(log ? std::move(log) : LogToStderr) {}

HttpServer::~HttpServer() { Stop(); }

MHD_Result Callbacks::Respond(HttpServer* server, MHD_Connection* connection,
                              HttpServer::Connection& state) {
  state.answered = true;
  HttpResponse response;
  try {
    response = server->handler_(state.received);
  } catch (...) {
    response = HttpResponse();
    response.status = 500;
    response.AddHeader("Content-Type", "text/plain; charset=utf-8");
    response.body = "500\n";
  }
  MHD_Response* mhd = MHD_create_response_from_buffer(
      response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
  if (mhd == nullptr) return MHD_NO;
  for (const auto& [name, value] : response.headers) {
    // Header texts are ours, but a stray line break must never split one.
    if (name.find_first_of("\r\n:", 0) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      continue;
    }
    MHD_add_response_header(mhd, name.c_str(), value.c_str());
  }
  if (state.received.body_too_large) {
    MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONNECTION, "close");
  }
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), mhd);
  MHD_destroy_response(mhd);

  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - state.start);
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1fms", static_cast<double>(elapsed.count()) / 1000.0);
  std::string line = LogSafe(state.received.request.method, 16) + " " +
                     LogSafe(state.received.request.RawPath()) + " " +
                     std::to_string(response.status) + " " + ms;
  if (!response.log_note.empty()) line += " " + response.log_note;
  server->log_(line);
  return queued;
}

void HttpServer::Start(std::string_view listen) {
  if (daemon_ != nullptr) throw Error("the web host is already running");
  ListenAddress address = ParseListenAddress(listen);
  sockaddr_storage storage{};
  if (address.ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(address.port);
    inet_pton(AF_INET6, address.host.c_str(), &a6->sin6_addr);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(address.port);
    inet_pton(AF_INET, address.host.c_str(), &a4->sin_addr);
  }
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(
      flags, address.port, nullptr, nullptr, &Callbacks::Access, this,
      MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::Log, this,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::Notify, nullptr,
      MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::UriLog, nullptr,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connection_memory_bytes,
      MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.max_connections_per_ip,
      MHD_OPTION_CONNECTION_TIMEOUT, limits_.connection_timeout_seconds,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw Error("cannot listen on " + std::string(listen) + ": " + std::strerror(errno));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : address.port;
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace quillmark::host
