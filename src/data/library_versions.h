// The versions of the engines' client libraries this process runs with, as
// the libraries themselves report them.
#ifndef QUILLMARK_DATA_LIBRARY_VERSIONS_H_
#define QUILLMARK_DATA_LIBRARY_VERSIONS_H_

#include <string>

namespace quillmark::data {

// SQLite's, such as "3.40.1".
std::string SqliteLibraryVersion();

// libpq's, such as "15.4" (or "9.6.24" for a library before 10).
std::string LibpqLibraryVersion();

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_LIBRARY_VERSIONS_H_
