// Reading an integer column (an id, a count, a time) of any statement,
// whatever kind of value the engine hands it back as.
#ifndef QUILLMARK_DATA_SQL_VALUES_H_
#define QUILLMARK_DATA_SQL_VALUES_H_

#include <cstdint>

#include "quillmark/value.h"

namespace quillmark::data {

// An integer column's value; 0 for null or empty. A number or a decimal text
// is rounded to the nearest integer, halves to the even neighbour. Throws
// Error for a text that holds no number, or a value beyond 64 bits.
int64_t ToInt64(const Value& value);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQL_VALUES_H_
