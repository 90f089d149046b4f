// The statements that let the database count a select and hand over one
// page of it, for a read-only keyset recordset that would otherwise walk
// the whole result.
//
// Only a select whose order is total qualifies, so that a page read by
// offset holds exactly the rows the walk would reach there, ties included.
// That is proved from the text and the tables' keys, and only for a narrow
// shape: the select list names columns (t.*, t.c [AS a]); the FROM clause
// is one table followed by joins of another table on its whole key
// ("[LEFT] JOIN b ON a.x = b.k"), so every row of the first table gives at
// most one row; an optional WHERE; and an ORDER BY of plain columns, each
// with ASC or DESC and NULLS FIRST or LAST at most, whose last is the first
// table's key (a key no row holds null in). Anything else (DISTINCT, GROUP
// BY, a LIMIT, a set operation, a comment, an expression in the select list
// or the order) does not qualify, and the recordset walks as before.
#ifndef QUILLMARK_DATA_PAGED_SELECT_H_
#define QUILLMARK_DATA_PAGED_SELECT_H_

#include <optional>
#include <string>
#include <string_view>

#include "data/driver.h"

namespace quillmark::data {

struct PagedSelect {
  // One row, one column: how many rows the select gives. Takes the
  // select's own parameters.
  std::string count_sql;
  // The rows from an offset on, in the select's order and with its
  // columns. Takes the select's parameters, then the number of rows and
  // the offset (rows skipped).
  std::string page_sql;
};

// The two statements for `sql`, or nullopt when its order is not provably
// total. Asks `driver` for the tables' keys (KeyOf); throws what that
// throws.
std::optional<PagedSelect> PlanPagedSelect(std::string_view sql, Driver& driver);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_PAGED_SELECT_H_
