// Same-origin checks for requests that change data: a page on another site
// must not be able to post a form or follow a delete link in an
// administrator's browser.
#ifndef QUILLMARK_HOST_ORIGIN_CHECK_H_
#define QUILLMARK_HOST_ORIGIN_CHECK_H_

#include <optional>
#include <string>
#include <string_view>

#include "host/http_message.h"
#include "quillmark/object_context.h"

namespace quillmark::host {

// "scheme://host[:port]" lower-cased, the default port (80, 443) dropped;
// nullopt for anything that is not such an origin (including "null").
std::optional<std::string> NormalizeOrigin(std::string_view origin);

// The origin of a URL (its scheme and authority); nullopt when it has none.
std::optional<std::string> OriginOfUrl(std::string_view url);

// The site's own origin: `scheme` ("http" or "https") and the Host header.
std::optional<std::string> SiteOrigin(std::string_view scheme, const HttpRequest& request);

// True when the request comes from the site's own pages:
// Sec-Fetch-Site "same-origin" where the browser sends that header,
// otherwise an Origin, else a Referer, whose origin is the site's.
bool IsSameOrigin(const HttpRequest& request, std::string_view scheme);

// True for requests that may change data: any method but GET and HEAD, or
// any "act" value among "del", "save" and "savenew" (the pages send those
// as plain links too).
bool IsStateChanging(std::string_view method, const FormPairs& query, const FormPairs& form);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_ORIGIN_CHECK_H_
