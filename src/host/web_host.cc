#include "host/web_host.h"

#include "data/connection_pool.h"
#include "host/origin_check.h"

namespace quillmark::host {

WebHost::WebHost(HostConfig config)
    : app_(std::move(config)),
      server_(
          app_.config().limits,
          [this](const ReceivedRequest& request) { return app_.Handle(request); },
          [this](int status) { return app_.Refusal(status); }, app_.config().log) {
  server_.HandleOnEventLoop(&HostApp::IsQuick);
}

void WebHost::Start() {
  const HostConfig& config = app_.config();
  if (config.origins.empty()) RequireDerivableOrigins(config.listen, config.secure_cookies);
  const unsigned workers = config.limits.workers != 0 ? config.limits.workers : DefaultWorkers();
  data::ConfigurePool({.max_idle = config.db_pool_size.value_or(workers)});
  server_.Start(config.listen);
  // Port 0 is known only now; a request that came first got 421.
  if (config.origins.empty()) {
    app_.UseOrigins(LoopbackOrigins(config.listen, server_.port(), config.secure_cookies));
  }
}

}  // namespace quillmark::host
