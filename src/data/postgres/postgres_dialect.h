// The system's statements are written for the embedded engine, whose typing
// is loose, whose nulls sort lowest and whose parameters are written "?".
// This is the one place where they are adapted to PostgreSQL: parameters are
// numbered, and an explicit table of known fragments is replaced; any other
// text passes unchanged. It is no SQL rewriter: a statement that needs
// adapting gets its fragment added to the table.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_DIALECT_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_DIALECT_H_

#include <string>
#include <string_view>

namespace quillmark::data {

// `sql` with every "?" outside quoted literals, quoted identifiers and
// comments written as "$1", "$2", … in order, and every known fragment
// replaced. A fragment matches only where it ends at a word boundary, and
// never where its replacement already stands, so adapting twice changes
// nothing.
std::string AdaptForPostgres(std::string_view sql);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_DIALECT_H_
