// Origins as a server reads them, and the checks made against a site's
// own: a request must name one of them in its Host (a page on a name that
// merely resolves to this host, DNS rebinding, does not), and a request
// that changes data must come from one of them (a page on another site
// must not be able to post a form or follow a delete link in a signed-in
// browser). The Host header only selects; it never vouches for a
// request's origin. Which requests change data is the application's to
// say.
#ifndef QUILLMARK_HTTP_ORIGIN_H_
#define QUILLMARK_HTTP_ORIGIN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_message.h"

namespace quillmark::http {

// "scheme://host[:port]" lower-cased, the default port (80, 443) dropped;
// nullopt for anything that is not such an origin (including "null").
std::optional<std::string> NormalizeOrigin(std::string_view origin);

// The origin of a URL (its scheme and authority); nullopt when it has none.
std::optional<std::string> OriginOfUrl(std::string_view url);

// The origins browsers use to reach a host listening on `listen` (as
// ParseListenAddress takes it) and bound to `port` when none are
// configured: a loopback address under each of its names, http://127.0.0.1:P,
// http://localhost:P and http://[::1]:P, and the listen address as written
// when it is another loopback address. Throws Error where they can't be
// derived: `listen` is not a loopback address (the name browsers use is
// the operator's to tell), or `secure` cookies (an HTTPS proxy in front,
// whose address is also the operator's to tell).
std::vector<std::string> LoopbackOrigins(std::string_view listen, uint16_t port, bool secure);
// The same refusal as LoopbackOrigins, before the port is known.
void RequireDerivableOrigins(std::string_view listen, bool secure);

// True when `host` (a Host header) names the authority of one of the
// normalized `origins`: the host name without regard to case, the port as
// in the origin, where a scheme's default port may be written or left out.
bool HostIsOneOf(std::string_view host, std::span<const std::string> origins);

// True when `host` (a Host header) names `local`, the address and port a
// connection reached (HttpRequest::local), or a loopback name (localhost,
// 127.0.0.1, [::1]) at that port: names no page on another site can make
// resolve to it (DNS rebinding), whatever address the listener was bound to.
bool HostNamesListener(std::string_view host, std::string_view local);

// True when the request comes from the site's own pages: no Sec-Fetch-Site
// other than "same-origin" (the browser's word alone is not enough, since a
// rebinding page is same-origin to it), and an Origin, else a Referer,
// whose origin is one of the normalized `origins`.
bool IsSameOrigin(const HttpRequest& request, std::span<const std::string> origins);

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_ORIGIN_H_
