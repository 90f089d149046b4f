// The site's own origins and the checks made against them: a request must
// name one of them in its Host (a page on a name that merely resolves to
// this host, DNS rebinding, does not), and a request that changes data
// must come from one of them (a page on another site must not be able to
// post a form or follow a delete link in an administrator's browser). The
// Host header only selects; it never vouches for a request's origin.
#ifndef QUILLMARK_HOST_ORIGIN_CHECK_H_
#define QUILLMARK_HOST_ORIGIN_CHECK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/http_message.h"
#include "quillmark/object_context.h"

namespace quillmark::host {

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

// True when the request comes from the site's own pages: no Sec-Fetch-Site
// other than "same-origin" (the browser's word alone is not enough, since a
// rebinding page is same-origin to it), and an Origin, else a Referer,
// whose origin is one of the normalized `origins`.
bool IsSameOrigin(const HttpRequest& request, std::span<const std::string> origins);

// True for requests that may change data: any method but GET and HEAD, or
// any "act" value "save" or "savenew" (a form may be sent as a plain link
// too). A delete link only leads to the host's question, whose answer is a
// POST.
bool IsStateChanging(std::string_view method, const FormPairs& query, const FormPairs& form);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_ORIGIN_CHECK_H_
