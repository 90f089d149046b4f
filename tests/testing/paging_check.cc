#include "testing/paging_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmark::testing {
namespace {

using data::CursorType;
using data::LockType;
using data::Recordset;

// What a recordset shows once a page is chosen, and every row read from
// there to the end.
struct PageRead {
  int64_t record_count = 0;
  int64_t page_count = 0;
  bool eof = true;
  std::vector<std::string> rows;
};

PageRead ReadFromPage(Recordset& rs, int64_t page) {
  rs.SetAbsolutePage(page);
  PageRead read{rs.RecordCount(), rs.PageCount(), rs.Eof(), {}};
  for (; !rs.Eof(); rs.MoveNext()) read.rows.push_back(RowText(rs));
  return read;
}

void ExpectSameRead(const PageRead& paged, const PageRead& walked) {
  EXPECT_EQ(paged.record_count, walked.record_count);
  EXPECT_EQ(paged.page_count, walked.page_count);
  EXPECT_EQ(paged.eof, walked.eof);
  EXPECT_EQ(paged.rows, walked.rows);
}

class Opener {
 public:
  Opener(data::Connection& conn, const data::PagedQuery& query, std::span<const Value> params)
      : conn_(conn), query_(query), params_(params) {}
  Recordset Paged(int page_size) const {
    Recordset rs;
    rs.SetPageSize(page_size);
    rs.OpenPaged(query_, conn_, params_);
    return rs;
  }
  Recordset Walked(int page_size) const {
    Recordset rs;
    rs.SetPageSize(page_size);
    rs.Open(query_.select, conn_, CursorType::kKeyset, LockType::kReadOnly, params_);
    return rs;
  }

 private:
  data::Connection& conn_;
  const data::PagedQuery& query_;
  std::span<const Value> params_;
};

void ExpectPagesOfOneSize(const Opener& open, int page_size) {
  Recordset walk = open.Walked(page_size);
  ASSERT_FALSE(walk.ReadsByPage());
  Recordset paged = open.Paged(page_size);
  ASSERT_TRUE(paged.ReadsByPage());
  EXPECT_EQ(paged.FieldCount(), walk.FieldCount());
  const int64_t last = walk.PageCount();
  std::vector<int64_t> pages = {1, 2, last, last + 1, 0, -1, last - 1, 1, 32767, 2};
  for (int64_t page = 1; page <= last; ++page) pages.push_back(page);
  for (const int64_t page : pages) {
    SCOPED_TRACE("page " + std::to_string(page));
    ExpectSameRead(ReadFromPage(paged, page), ReadFromPage(walk, page));
    Recordset fresh = open.Paged(page_size);
    Recordset fresh_walk = open.Walked(page_size);
    ExpectSameRead(ReadFromPage(fresh, page), ReadFromPage(fresh_walk, page));
  }

  const int64_t rows = walk.RecordCount();
  for (const int64_t moves : {int64_t{0}, int64_t{1}, int64_t{page_size - 1}, int64_t{page_size},
                              int64_t{page_size + 1}, rows - 1, rows}) {
    if (moves < 0 || moves > rows) continue;
    SCOPED_TRACE("moves " + std::to_string(moves));
    Recordset moved = open.Paged(page_size);
    Recordset moved_walk = open.Walked(page_size);
    for (int64_t i = 0; i < moves; ++i) {
      moved.MoveNext();
      moved_walk.MoveNext();
    }
    ASSERT_EQ(moved.Eof(), moved_walk.Eof());
    std::vector<std::string> paged_rows;
    std::vector<std::string> walked_rows;
    for (; !moved.Eof(); moved.MoveNext()) paged_rows.push_back(RowText(moved));
    for (; !moved_walk.Eof(); moved_walk.MoveNext()) walked_rows.push_back(RowText(moved_walk));
    EXPECT_EQ(paged_rows, walked_rows);
  }
}

}  // namespace

std::string RowText(const data::Recordset& rs) {
  std::string row;
  for (int i = 0; i < rs.FieldCount(); ++i) {
    const Value& v = rs.Field(i);
    row += std::to_string(static_cast<int>(v.kind()));
    row += ':';
    if (!v.IsNull()) row += v.ToText();
    row += ' ';
  }
  return row;
}

void ExpectPagesAsTheWalk(data::Connection& conn, const data::PagedQuery& query,
                          std::initializer_list<int> page_sizes, std::span<const Value> params) {
  const Opener open(conn, query, params);
  for (const int page_size : page_sizes) {
    SCOPED_TRACE("page size " + std::to_string(page_size));
    ExpectPagesOfOneSize(open, page_size);
  }
}

}  // namespace quillmark::testing
