// The site schema: jwclass, article, branch, ywusers.
#ifndef QUILLMARK_DATA_SCHEMA_H_
#define QUILLMARK_DATA_SCHEMA_H_

#include "data/connection.h"

namespace quillmark::data {

enum class SchemaResult { kCreated, kAlreadyPresent };

// Creates the four site tables in one transaction on a database that has
// none of them; a database that already has them is left as it is. A
// database holding only some of them is an error (DatabaseError), since
// completing it could hide a damaged installation.
SchemaResult CreateSiteSchema(Connection& conn);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SCHEMA_H_
