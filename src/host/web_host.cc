#include "host/web_host.h"

namespace quillmark::host {

WebHost::WebHost(HostConfig config)
    : app_(std::move(config)),
      server_(
          app_.config().limits,
          [this](const ReceivedRequest& request) { return app_.Handle(request); },
          [this](int status) { return app_.Refusal(status); }, app_.config().log) {}

void WebHost::Start() { server_.Start(app_.config().listen); }

}  // namespace quillmark::host
