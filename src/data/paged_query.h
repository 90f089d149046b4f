// PagedQuery: a list's own statements for reading it a page at a time,
// declared beside its select (Recordset::OpenPaged runs them).
//
// The list's author vouches for them; nothing checks or derives them at run
// time. `select` orders its rows totally (its ORDER BY ends with a key no
// row holds null in), so that a page read by offset holds exactly the rows
// a walk of the select reaches there, ties included. Parameters are `?`.
#ifndef QUILLMARK_DATA_PAGED_QUERY_H_
#define QUILLMARK_DATA_PAGED_QUERY_H_

#include <string_view>

namespace quillmark::data {

struct PagedQuery {
  // The list's rows, in their order. Named in errors; walked by the tests
  // that hold the other two to it.
  std::string_view select;
  // One row, one integer: how many rows `select` gives. Takes the select's
  // parameters.
  std::string_view count;
  // The select's rows and columns from an offset on, in its order. Takes
  // the select's parameters, then the number of rows and the offset (rows
  // skipped): `… limit ? offset ?`.
  std::string_view page;
};

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_PAGED_QUERY_H_
