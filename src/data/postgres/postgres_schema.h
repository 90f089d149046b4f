// How to look a table, a column or an index up in PostgreSQL's catalogue,
// in the current schema: what PostgresDriver hands out as its Catalogue.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_

#include "data/driver.h"

namespace quillmark::data {

extern const CatalogueQueries kPostgresCatalogue;

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
