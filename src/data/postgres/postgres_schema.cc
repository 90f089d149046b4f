#include "data/postgres/postgres_schema.h"

namespace quillmark::data {

const std::string_view kPostgresHasTable =
    "select 1 from pg_catalog.pg_tables where schemaname = current_schema() and "
    "tablename = lower(?)";

// Columns are compared without regard to case, as "QQ" and "MSN" keep theirs.
const std::string_view kPostgresHasColumn =
    "select 1 from information_schema.columns where table_schema = current_schema() and "
    "table_name = lower(?) and lower(column_name) = lower(?)";

const std::string_view kPostgresHasIndex =
    "select 1 from pg_catalog.pg_indexes where schemaname = current_schema() and "
    "indexname = lower(?)";

}  // namespace quillmark::data
