// How to look a table, a column or an index up in SQLite's catalogue: what
// SqliteDriver hands out as its Catalogue.
#ifndef QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_
#define QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_

#include "data/driver.h"

namespace quillmark::data {

extern const CatalogueQueries kSqliteCatalogue;

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_
