// Reading a request's Cookie header.
#ifndef QUILLMARK_HTTP_COOKIES_H_
#define QUILLMARK_HTTP_COOKIES_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillmark::http {

// The values of every cookie named `name` in a Cookie header, in order,
// each without the quotes it may have come in.
std::vector<std::string> CookieValues(std::string_view cookie_header, std::string_view name);

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_COOKIES_H_
