// The decoded path, query string values and form fields of a request,
// every key and value checked to be UTF-8 and kept with its length.
#ifndef QUILLMARK_WEB_APP_REQUEST_INPUT_H_
#define QUILLMARK_WEB_APP_REQUEST_INPUT_H_

#include <optional>
#include <string>
#include <string_view>

#include "http/http_message.h"
#include "quillmark/object_context.h"

namespace quillmark::web {

struct RequestInput {
  std::string path;  // percent-decoded
  FormPairs query;
  FormPairs form;    // POST bodies only
};

// Throws HttpError: 400 for a malformed escape or bytes that are not UTF-8,
// 415 for a POST body that is not application/x-www-form-urlencoded.
RequestInput ReadRequestInput(const http::HttpRequest& request);

// The first value under `key`, else null.
const std::string* FindValue(const FormPairs& pairs, std::string_view key);
// The first value under `key`, else the empty text.
std::string FirstValue(const FormPairs& pairs, std::string_view key);
// The value of `key` as a page reads it: the query string's first, else the
// form's; null when neither has it.
const std::string* PageValue(const RequestInput& input, std::string_view key);
// PageValue as text: the empty text when neither has it.
std::string PageText(const RequestInput& input, std::string_view key);

// `value` percent-encoded for a query string: every byte but letters,
// digits and "-._~" as %XX.
std::string EncodeQueryValue(std::string_view value);

// Where a sign-in may send the browser back to: `target` when it is a path
// of this site with its query, as a request sends it (it starts with one
// "/", holds only printable ASCII without "\\", and is not the sign-in or
// sign-out itself); otherwise nullopt. Never a full URL, so a link can't
// lead a signing-in administrator to another site.
std::optional<std::string> ReturnTo(std::string_view target);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_REQUEST_INPUT_H_
