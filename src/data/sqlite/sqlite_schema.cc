#include "data/sqlite/sqlite_schema.h"

namespace quillmark::data {

const CatalogueQueries kSqliteCatalogue = {
    .table = "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE",
    .column = "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE",
    .index = "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ? COLLATE NOCASE",
};

}  // namespace quillmark::data
