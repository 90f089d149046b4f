// A request the host refuses at its boundary (bad input, no access, a
// foreign origin, a body too large). Mapped to its status with every other
// error in one place (ErrorResponse).
#ifndef QUILLMARK_WEB_APP_HOST_ERROR_H_
#define QUILLMARK_WEB_APP_HOST_ERROR_H_

#include <string>
#include <utility>

#include "quillmark/errors.h"

namespace quillmark::web {

class HttpError : public Error {
 public:
  // `reason` is for the log: short, and never holding request text. `allow`
  // lists the methods a 405 page accepts.
  HttpError(int status, const std::string& reason, std::string allow = {})
      : Error(reason), status_(status), allow_(std::move(allow)) {}
  int status() const { return status_; }
  const std::string& allow() const { return allow_; }

 private:
  int status_;
  std::string allow_;
};

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_HOST_ERROR_H_
