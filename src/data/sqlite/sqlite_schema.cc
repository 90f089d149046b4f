#include "data/sqlite/sqlite_schema.h"

namespace quillmark::data {

const std::string_view kSqliteHasTable =
    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE";

const std::string_view kSqliteHasColumn =
    "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE";

const std::string_view kSqliteHasIndex =
    "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ? COLLATE NOCASE";

}  // namespace quillmark::data
