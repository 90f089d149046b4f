// Holding a declared paging to its own select: opened by OpenPaged, every
// count, page and row must be what the walk of the select gives. A list
// that declares a PagedQuery proves it here, on data with ties and nulls
// in its order columns.
#ifndef QUILLMARK_TESTS_TESTING_PAGING_CHECK_H_
#define QUILLMARK_TESTS_TESTING_PAGING_CHECK_H_

#include <initializer_list>
#include <span>
#include <string>

#include "data/connection.h"
#include "data/paged_query.h"
#include "data/recordset.h"
#include "quillmark/value.h"

namespace quillmark::testing {

// Each field of the current row with its kind ("i:3 n: t:abc "), so a page
// that changes a value's type differs from the walk too.
std::string RowText(const data::Recordset& rs);

// For each page size: one declared recordset sent from page to page and a
// fresh one for each page (as a list opens it), each page read from its
// first row to the end, against the walk. The pages are every page,
// 0, -1, the one past the last and 32767, in an order that goes back and
// forth. Then the rows reached by moves alone, without choosing a page.
// Adds failures to the running test.
void ExpectPagesAsTheWalk(data::Connection& conn, const data::PagedQuery& query,
                          std::initializer_list<int> page_sizes,
                          std::span<const Value> params = {});

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TESTING_PAGING_CHECK_H_
