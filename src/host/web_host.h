// The web host: the site (HostApp) behind its listener (HttpServer).
#ifndef QUILLMARK_HOST_WEB_HOST_H_
#define QUILLMARK_HOST_WEB_HOST_H_

#include <chrono>
#include <cstdint>

#include "host/host_app.h"
#include "host/host_config.h"
#include "host/http_server.h"

namespace quillmark::host {

class WebHost {
 public:
  // Throws Error for an origin or a trusted proxy that doesn't parse.
  explicit WebHost(HostConfig config);
  // Binds config.listen and serves. Without config.origins the site's
  // origins are the loopback ones of the bound port (LoopbackOrigins);
  // where there are none (another address, or Secure cookies) it throws
  // Error before binding. Throws Error when the address can't be bound.
  void Start();
  uint16_t port() const { return server_.port(); }
  // See HttpServer::Drain and HttpServer::Stop.
  bool Drain(std::chrono::milliseconds grace) { return server_.Drain(grace); }
  void Stop() { server_.Stop(); }

 private:
  HostApp app_;
  HttpServer server_;
};

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_WEB_HOST_H_
