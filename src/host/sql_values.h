// Reading integer columns of the host's own statements.
#ifndef QUILLMARK_HOST_SQL_VALUES_H_
#define QUILLMARK_HOST_SQL_VALUES_H_

#include <cstdint>

#include "quillmark/value.h"

namespace quillmark::host {

// An integer column's value; 0 for null or empty. A number or a decimal text
// is rounded to the nearest integer, halves to the even neighbour. Throws
// Error for a text that holds no number, or a value beyond 64 bits.
int64_t ToInt64(const Value& value);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_SQL_VALUES_H_
