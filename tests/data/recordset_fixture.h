// The fixture the recordset tests share: a site database and a few ways
// to fill and open it.
#ifndef QUILLMARK_TESTS_DATA_RECORDSET_FIXTURE_H_
#define QUILLMARK_TESTS_DATA_RECORDSET_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "data/connection.h"
#include "data/recordset.h"
#include "testing/test_support.h"

namespace quillmark::data {

class RecordsetTest : public ::testing::Test {
 protected:
  // A category row; the other columns get plain values.
  void AddCategory(int id, int parent, const std::string& name, int order = 0) {
    db_.Exec(
        "insert into jwclass (class_id, class_name, class_order, isshow, branch_id, "
        "parent_id, class_path, class_child) values (?, ?, ?, true, 0, ?, '0', ?)",
        {Value(id), Value(name), Value(order), Value(parent), Value(std::to_string(id))});
  }

  // Opens an updatable keyset recordset on the statement ("?" parameters).
  Recordset OpenOptimistic(const std::string& sql, std::initializer_list<Value> params = {}) {
    Recordset rs;
    rs.Open(sql, db_.conn(), CursorType::kKeyset, LockType::kOptimistic, params);
    return rs;
  }

  std::string Scalar(const std::string& sql) { return db_.Scalar(sql); }

  quillmark::testing::TestDatabase db_;
};

}  // namespace quillmark::data

#endif  // QUILLMARK_TESTS_DATA_RECORDSET_FIXTURE_H_
