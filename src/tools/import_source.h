// Where `quillmark import` reads a site from: a folder of CSV files (one per
// table, TABLE.csv, with a header row), a SQLite file or a PostgreSQL
// database holding the site tables.
#ifndef QUILLMARK_TOOLS_IMPORT_SOURCE_H_
#define QUILLMARK_TOOLS_IMPORT_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/value.h"

namespace quillmark::tools {

// One row as the source gives it.
struct SourceRow {
  int64_t row = 0;   // from 1, among the table's rows
  int64_t line = 0;  // a CSV file's line where the row begins; 0 for a database
  // One per column: what a database holds, or from a CSV file text and null.
  std::vector<Value> values;
  // Non-empty when the row can't be read: why, and the column where.
  std::string error;
  std::string error_column;
};

class SourceTable {
 public:
  virtual ~SourceTable() = default;
  // The column names, as the header or the database gives them.
  const std::vector<std::string>& columns() const { return columns_; }
  // The next row into `row`; false past the last one.
  virtual bool Next(SourceRow& row) = 0;

 protected:
  std::vector<std::string> columns_;
};

class ImportSource {
 public:
  virtual ~ImportSource() = default;
  // "csv", "sqlite" or "postgresql".
  virtual std::string_view Kind() const = 0;
  // The rows of `table` in the order of `key`; nullptr when the source has
  // no such table (or file). Throws Error for a file that can't be read or a
  // header that names no column, or one twice.
  virtual std::unique_ptr<SourceTable> Open(std::string_view table, std::string_view key) = 0;
};

// A folder is CSV files; "sqlite:PATH", or the path of a file, a SQLite
// database; "postgresql://…" or "postgres://…" a PostgreSQL database.
// `encoding` (empty: UTF-8) applies to CSV files only. Throws Error when
// the source isn't there or can't be opened, or for an encoding given to a
// database.
std::unique_ptr<ImportSource> OpenImportSource(std::string_view source, std::string_view encoding);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_IMPORT_SOURCE_H_
