// The error an account rule throws for a value a person chose: a name or a
// password. Each door shows message() its own way (the web host beside
// the form field it came from).
#ifndef QUILLMARK_ACCOUNTS_RULE_ERROR_H_
#define QUILLMARK_ACCOUNTS_RULE_ERROR_H_

#include <string>
#include <utility>

#include "quillmark/errors.h"

namespace quillmark::accounts {

// what(), for a log, never holds the value; message() may quote it.
class RuleError : public Error {
 public:
  explicit RuleError(std::string message)
      : Error("an account rule refused the value"), message_(std::move(message)) {}
  // For the person: "新密码至少要 8 个字符".
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_RULE_ERROR_H_
