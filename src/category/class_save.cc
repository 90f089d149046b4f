#include "category/class_save.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

#include "category/category_text.h"
#include "category/category_tree.h"
#include "data/recordset.h"
#include "markup/markup.h"
#include "quillmark/errors.h"
#include "runtime/json_text.h"

namespace quillmark {
namespace {

bool IsOn(const Value& v) { return v.IsText() && v.text() == "ON"; }

enum class ParentCheck { kFine, kMissing, kInsideSubtree };

// What the stored tree says of `parent` as the new parent of `id` (0 for a
// new category, which has no subtree yet): missing when no row has that id;
// inside the subtree when its chain of parents, as stored now, passes
// through `id`. The chain ends at the root, at a missing row further up, or
// at an id met before: a loop stored earlier that does not pass through `id`.
ParentCheck CheckParent(data::Connection& conn, int64_t parent, int64_t id) {
  const std::string sql = "select parent_id from jwclass where class_id=?";
  std::unordered_set<int64_t> seen;
  int64_t at = parent;
  while (at != 0) {
    if (at == id) return ParentCheck::kInsideSubtree;
    if (!seen.insert(at).second) return ParentCheck::kFine;
    data::Recordset rs = conn.Query(sql, {Value(at)});
    if (rs.Eof()) return at == parent ? ParentCheck::kMissing : ParentCheck::kFine;
    if (id == 0) return ParentCheck::kFine;
    std::optional<int64_t> up = ParentKey(rs.Field(0));
    if (!up) return ParentCheck::kFine;
    at = *up;
  }
  return ParentCheck::kFine;
}

// Inserts the new category. Its id must stay within what the pages address:
// a database made with the id range checked refuses a larger one, and on an
// older file the id is checked after the insert, within the transaction the
// save runs in, so either way nothing is stored. The id is the one value of
// the row the database checks that the save does not choose: isshow and
// canadd, checked to be 0 or 1, are written as truth values. So a check the
// new row fails is the range of its id.
void StoreNewRow(data::Recordset& rs) {
  try {
    rs.Update();
  } catch (const DatabaseError& e) {
    if (e.IsCheckViolation()) throw IdsExhaustedError("jwclass");
    throw;
  }
  const Value& key = rs.Field("class_id");
  if (key.kind() == Value::Kind::kInteger && key.integer() > std::numeric_limits<int16_t>::max()) {
    throw IdsExhaustedError("jwclass");
  }
}

// A parent category's name; the empty text for the root, null for an id
// that no row holds.
Value ParentName(data::Connection& conn, const Value& parent) {
  if (parent == Value(0)) return Value("");
  data::Recordset rs = conn.Query("select class_name from jwclass where class_id=?", {parent});
  Value name = rs.Eof() ? Value::Null() : rs.Field(0);
  rs.Close();
  return name;
}

// The entry of a stored save, with the row as it now stands.
void RecordSave(const PageScope& scope, const Value& key,
                const std::optional<history::RowSnapshot>& before) {
  const int64_t id = key.kind() == Value::Kind::kInteger ? key.integer() : 0;
  std::optional<history::RowSnapshot> after = CategoryFields(scope.Conn, id);
  history::Change change{.page = std::string(scope.page),
                         .object_kind = std::string(history::kCategory),
                         .object_id = id};
  if (!before) {
    change.action = "create";
  } else if (after && !(before->Field("parent_id") == after->Field("parent_id"))) {
    change.action = "move";
    // The parents' names as they were, for reading the move later.
    std::string detail = "{\"from_parent\":";
    AppendJsonValue(detail, ParentName(scope.Conn, before->Field("parent_id")));
    detail += ",\"to_parent\":";
    AppendJsonValue(detail, ParentName(scope.Conn, after->Field("parent_id")));
    change.detail = detail + "}";
  } else {
    change.action = "edit";
  }
  if (after) change.object_name = after->Field("class_name").ToText();
  if (before) change.before = before->Json();
  if (after) change.after = after->Json();
  RecordChange(scope, change);
}

}  // namespace

std::string ClassSave(PageScope& scope, int16_t id, CategoryWrite& write) {
  data::Recordset rs;
  rs.Open("select * from jwclass where class_id=" + Decimal(id), scope.Conn,
          data::CursorType::kKeyset, data::LockType::kOptimistic);
  if (id == 0) {
    rs.AddNew();
  } else if (rs.Eof()) {
    rs.Close();
    return {};
  }
  std::optional<history::RowSnapshot> before;
  if (Recording(scope) && id != 0) before = CategoryFields(scope.Conn, id);
  const PageInputs& in = scope.inputs;
  rs.SetField("class_name", Value(in.Request("T1").ToText()));
  // The order goes as posted: the database's conversion decides, and a text
  // holding no number fails there.
  rs.SetField("class_order", Value(in.Request("T2").ToText()));
  rs.SetField("isshow", Value(IsOn(in.Request("C1"))));
  rs.SetField("canadd", Value(IsOn(in.Request("C2"))));
  rs.SetField("branch_id", Value(static_cast<int64_t>(ToInt16(in.Request("branch"), "branch"))));
  const int16_t parent = ToInt16(in.Request("parent_id"), "parent_id");
  // The parent as stored before, when the save writes another one.
  std::optional<std::optional<int64_t>> moved_from;
  if (parent != id) {
    // A parent that names no category would store a row that no table or
    // parent list shows, since they list what hangs from the root; one
    // inside the category's own subtree would cut the subtree off the root
    // and close a loop.
    const ParentCheck check = CheckParent(scope.Conn, parent, id);
    if (check != ParentCheck::kFine) {
      rs.Close();
      const std::string_view message =
          check == ParentCheck::kMissing ? kMissingParentMessage : kParentInsideSubtreeMessage;
      ReportEnd(scope, ActionEnd::kRefused, {std::string(message)});
      return AlertScript(message);
    }
    if (id != 0) {
      std::optional<int64_t> stored = ParentKey(rs.Field("parent_id"));
      if (stored != parent) moved_from = stored;
    }
    rs.SetField("parent_id", Value(static_cast<int64_t>(parent)));
  }
  if (id != 0) {
    rs.Update();
  } else {
    StoreNewRow(rs);
  }
  if (moved_from) {
    write.Moved(id, *moved_from, parent);
  } else {
    const Value& key = rs.Field("class_id");
    write.Saved(key.kind() == Value::Kind::kInteger ? key.integer() : id);
  }
  if (Recording(scope)) RecordSave(scope, rs.Field("class_id"), before);
  rs.Close();
  ReportEnd(scope, ActionEnd::kDone);
  return {};
}

std::optional<history::RowSnapshot> CategoryFields(data::Connection& conn, int64_t id) {
  static constexpr std::string_view kDerived[] = {"class_path", "class_child"};
  const Value key[] = {Value(id)};
  return history::RowSnapshot::Read(conn, "select * from jwclass where class_id=?", key, kDerived);
}

}  // namespace quillmark
