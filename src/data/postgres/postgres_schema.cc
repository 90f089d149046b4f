#include "data/postgres/postgres_schema.h"

namespace quillmark::data {

// Column names are compared in lower case, as "QQ" and "MSN" keep theirs.
const CatalogueQueries kPostgresCatalogue = {
    .table =
        "select 1 from pg_catalog.pg_tables where schemaname = current_schema() and "
        "tablename = lower(?)",
    .column =
        "select 1 from information_schema.columns where table_schema = current_schema() and "
        "table_name = lower(?) and lower(column_name) = lower(?)",
    .index =
        "select 1 from pg_catalog.pg_indexes where schemaname = current_schema() and "
        "indexname = lower(?)",
};

}  // namespace quillmark::data
