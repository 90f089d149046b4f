// A site database with categories, and the category page run on it the way
// the component runs it: its own connection, a request, the component state.
#ifndef QUILLMARK_TESTS_CATEGORY_CATEGORY_FIXTURE_H_
#define QUILLMARK_TESTS_CATEGORY_CATEGORY_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "category/category_page.h"
#include "category/category_write.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "page/page_state.h"
#include "quillmark/errors.h"
#include "quillmark/object_context.h"
#include "testing/recorded_outcome.h"
#include "testing/test_support.h"

namespace quillmark::testing {

struct NewCategory {
  int id;
  std::string name;
  int order;
  int parent;
  bool isshow = true;
  std::optional<bool> canadd = false;
  int branch = 0;
};

// The indent of tree level d, spelled out: d - 1 times "┃" then "┠", at most
// 19 characters; nothing for the top level.
inline std::string Glyphs(int d) {
  if (d <= 0) return "";
  if (d > 19) d = 19;
  std::string out;
  for (int i = 1; i < d; ++i) out += "┃";
  return out + "┠";
}

// One row of the category table (tests/testdata/class_list_row.html);
// `name_html` already escaped.
inline std::string ListRow(int id, std::string_view name_html, int order, int level,
                           bool shown = true, bool may_add = false) {
  static const std::string row = ExpectedFragment("class_list_row.html");
  static const std::string indent = ExpectedFragment("class_list_indent.html");
  const std::string glyphs = level == 0 ? "" : FillIn(indent, {{"glyphs", Glyphs(level)}});
  return FillIn(row, {{"id", std::to_string(id)},
                      {"indent", glyphs},
                      {"name", name_html},
                      {"order", std::to_string(order)},
                      {"shown", shown ? "√" : "×"},
                      {"may_add", may_add ? "√" : "×"}});
}

// The category table's heading row, before any category.
inline std::string ListHeader() { return ExpectedFragment("class_list_header.html"); }

// What one of the page's Append… routines writes into an empty buffer:
// Appended(AppendClassList, state, forest).
template <typename... Args>
std::string Appended(void (*append)(std::string&, Args...), std::type_identity_t<Args>... args) {
  std::string out;
  append(out, args...);
  return out;
}

class CategoryTest : public ::testing::Test {
 protected:
  void Add(const NewCategory& c) {
    db_.Exec(
        "insert into jwclass(class_id,class_name,class_order,isshow,canadd,branch_id,parent_id)"
        " values(?,?,?,?,?,?,?)",
        {Value(c.id), Value(c.name), Value(c.order), Value(c.isshow ? 1 : 0),
         c.canadd ? Value(*c.canadd ? 1 : 0) : Value::Null(), Value(c.branch), Value(c.parent)});
  }
  // The table as files made before class_id was kept within 0..32767 have
  // it: any id may be stored. Call it while the table is empty.
  void AllowAnyClassId() {
    if (db_.on_postgres()) {
      db_.Exec("alter table jwclass drop constraint jwclass_class_id_check");
      return;
    }
    // SQLite drops no constraint: the table is made again without it.
    std::vector<std::string> statements;
    data::Recordset rs = db_.conn().Query(
        "select sql from sqlite_schema where tbl_name = 'jwclass' and sql is not null "
        "order by type = 'index'");
    for (; !rs.Eof(); rs.MoveNext()) statements.push_back(rs.Field(0).ToText());
    rs.Close();
    const std::string check = " CHECK (class_id BETWEEN 0 AND 32767)";
    ASSERT_NE(statements.at(0).find(check), std::string::npos);
    statements[0].erase(statements[0].find(check), check.size());
    db_.Exec("drop table jwclass");
    for (const std::string& sql : statements) db_.Exec(sql);
  }
  // A top-level category, or one under `parent`, with defaults elsewhere.
  void Add(int id, std::string name, int order, int parent) {
    Add(NewCategory{id, std::move(name), order, parent});
  }
  void AddBranch(int id, const std::string& name, int order) {
    db_.Exec("insert into branch(branch_id,branch_name,branch_order) values(?,?,?)",
             {Value(id), Value(name), Value(order)});
  }
  void AddArticle(int class_id) {
    db_.Exec("insert into article(class_id) values(?)", {Value(class_id)});
  }
  // The page for `act` and `id`, on a connection of its own; the state of
  // the call stays in state_ for the checks that follow.
  // With `outcome`, the page tells it how the action ended.
  std::string Page(std::string_view act, int16_t id = 0,
                   std::map<std::string, std::string> form = {},
                   RecordedOutcome* outcome = nullptr) {
    MapInputs inputs(form);
    data::Connection conn;
    conn.Open(db_.url());
    state_ = PageState{};
    state_.DWNAME = dwname_;
    state_.CurrentId = id;
    PageScope scope{conn, inputs, state_, {}, outcome};
    std::string out = RunClassSet(scope, act);
    conn.Close();
    return out;
  }

  std::string Path(int id) {
    return db_.Scalar("select class_path from jwclass where class_id=" + std::to_string(id));
  }
  std::string Child(int id) {
    return db_.Scalar("select class_child from jwclass where class_id=" + std::to_string(id));
  }
  // Whether a writer on another connection could take the category
  // writers' lock now. On SQLite that lock is the write transaction itself:
  // a held one would have the other connection wait out its busy timeout
  // and fail.
  bool WritersLockIsFree() {
    data::Connection other;
    other.Open(db_.url());
    if (db_.on_postgres()) {
      const Value key(kCategoryWritersLock);
      const bool free = other.Query("select pg_try_advisory_lock(?)", {key}).Field(0).Truth();
      if (free) other.Query("select pg_advisory_unlock(?)", {key});
      return free;
    }
    try {
      data::Transaction transaction(other, data::TransactionKind::kImmediate);
    } catch (const DatabaseError&) {
      return false;
    }
    return true;
  }
  // Every column of every category and the articles, to compare before and
  // after an operation that must change nothing.
  std::string Dump() {
    std::string out;
    data::Recordset rs = db_.conn().Query(
        "select class_id,class_name,class_order,isshow,canadd,branch_id,parent_id,"
        "class_path,class_child from jwclass order by class_id");
    for (; !rs.Eof(); rs.MoveNext()) {
      for (int i = 0; i < rs.FieldCount(); ++i) {
        const Value& v = rs.Field(i);
        out += v.IsNull() ? "NULL" : v.ToText();
        out += '|';
      }
      out += '\n';
    }
    rs.Close();
    data::Recordset articles =
        db_.conn().Query("select article_id,class_id from article order by article_id");
    for (; !articles.Eof(); articles.MoveNext()) {
      out += "article " + articles.Field(0).ToText() + "->" + articles.Field(1).ToText() + "\n";
    }
    return out;
  }

  TestDatabase db_;
  PageState state_;
  std::string dwname_ = "本单位";
};

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_CATEGORY_CATEGORY_FIXTURE_H_
