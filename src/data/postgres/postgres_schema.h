// The site tables in PostgreSQL's types, for CreateSiteSchema.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_

#include <span>
#include <string_view>

namespace quillmark::data {

// Taken first in the set-up transaction (an advisory lock held until it
// ends), so two hosts setting up one database cannot both find the tables
// missing and both create them.
extern const std::string_view kPostgresSchemaLock;

// One row when the table named by $1 exists in the current schema.
extern const std::string_view kPostgresHasTable;

// The CREATE statements, in order: tables and the same indexes as on the
// embedded engine.
std::span<const std::string_view> PostgresSiteSchema();

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
