// Small helpers for the host's own statements: placeholders in the
// engine's spelling, and reading integer columns.
#ifndef QUILLMARK_HOST_SQL_VALUES_H_
#define QUILLMARK_HOST_SQL_VALUES_H_

#include <cstdint>
#include <string>

#include "data/connection.h"
#include "quillmark/value.h"

namespace quillmark::host {

class Sql {
 public:
  explicit Sql(data::Connection& conn) : conn_(conn) {}
  // The n-th (1-based) parameter placeholder: "?" or "$n".
  std::string P(int n) { return conn_.driver().Placeholder(n); }

 private:
  data::Connection& conn_;
};

// An integer column's value; 0 for null or empty. Throws Error for a text
// that holds no integer.
int64_t ToInt64(const Value& value);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_SQL_VALUES_H_
