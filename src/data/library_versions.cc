#include "data/library_versions.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>

namespace quillmark::data {

std::string SqliteLibraryVersion() { return sqlite3_libversion(); }

std::string LibpqLibraryVersion() {
  // From 10 on the number is major * 10000 + minor; before, it had three
  // parts of two digits each.
  const int number = PQlibVersion();
  if (number >= 100000) {
    return std::to_string(number / 10000) + "." + std::to_string(number % 10000);
  }
  return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
         std::to_string(number % 100);
}

}  // namespace quillmark::data
