// Writing a site's four tables (branch, jwclass, ywusers, article) as CSV
// files that `quillmark import` reads back: DIR/TABLE.csv, UTF-8, a header
// row, one record per row in id order. Passwords are never written: the
// user_password column is left out.
#ifndef QUILLMARK_TOOLS_SITE_EXPORT_H_
#define QUILLMARK_TOOLS_SITE_EXPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/connection.h"

namespace quillmark::tools {

struct ExportedTable {
  std::string table;
  int64_t rows = 0;
};

// Reads every table in one read-only snapshot and writes each file whole
// (beside it first, then renamed over an older one); `dir` is created when
// missing. Every column the table has is written, those the site's schema
// lacks included. Yes/no values are written 1 and 0 on every engine.
// Throws DatabaseError, and Error when a file can't be written.
std::vector<ExportedTable> ExportSite(data::Connection& conn, const std::filesystem::path& dir);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_SITE_EXPORT_H_
