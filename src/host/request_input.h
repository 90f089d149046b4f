// The decoded path, query string values and form fields of a request,
// every key and value checked to be UTF-8 and kept with its length.
#ifndef QUILLMARK_HOST_REQUEST_INPUT_H_
#define QUILLMARK_HOST_REQUEST_INPUT_H_

#include <string>
#include <string_view>

#include "host/http_message.h"
#include "quillmark/object_context.h"

namespace quillmark::host {

struct RequestInput {
  std::string path;  // percent-decoded
  FormPairs query;
  FormPairs form;    // POST bodies only
};

// Throws HttpError: 400 for a malformed escape or bytes that are not UTF-8,
// 415 for a POST body that is not application/x-www-form-urlencoded.
RequestInput ReadRequestInput(const HttpRequest& request);

// The first value under `key`, else null.
const std::string* FindValue(const FormPairs& pairs, std::string_view key);
// The first value under `key`, else the empty text.
std::string FirstValue(const FormPairs& pairs, std::string_view key);
// The value of `key` as a page reads it: the query string's first, else the
// form's; null when neither has it.
const std::string* PageValue(const RequestInput& input, std::string_view key);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_REQUEST_INPUT_H_
