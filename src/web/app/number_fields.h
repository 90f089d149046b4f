// The number fields of the pages' forms and links, checked before a page
// runs: a typing mistake in one gets a page naming the field and its rule,
// where the page would have failed deep inside (after hashing a password,
// or in the database) with a page that names nothing.
#ifndef QUILLMARK_WEB_APP_NUMBER_FIELDS_H_
#define QUILLMARK_WEB_APP_NUMBER_FIELDS_H_

#include <string>
#include <string_view>

#include "web/app/request_input.h"
#include "quillmark/errors.h"

namespace quillmark::web {

// A field whose value the host refuses before the page runs: a number the
// pages can't hold, a password or a name that breaks its rule. what(), for
// the log, names only the field, never what was typed.
class FieldError : public Error {
 public:
  FieldError(std::string field, std::string message)
      : Error("field \"" + field + "\" breaks its rule"),
        field_(std::move(field)),
        message_(std::move(message)) {}
  const std::string& field() const { return field_; }
  // For the page: "排序必须是 -32768 到 32767 之间的整数".
  const std::string& message() const { return message_; }

 private:
  std::string field_;
  std::string message_;
};

// Throws FieldError for the first number field of the page at `path` that
// the page would read for the request's action and that the pages'
// conversion to a 16-bit integer refuses. A field that is absent passes (the
// page reads it as 0). Values are looked up as the page looks them up: the
// query string first, then the form.
void CheckNumberFields(std::string_view path, const RequestInput& input);

// The label the form shows for the number field `name` (what a refusal
// names it by), when the page at `path` reads it for the request's action;
// empty when it doesn't.
std::string_view NumberFieldLabel(std::string_view path, const RequestInput& input,
                                  std::string_view name);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_NUMBER_FIELDS_H_
