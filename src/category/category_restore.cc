#include "category/category_restore.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "category/category_text.h"
#include "category/category_write.h"
#include "category/class_save.h"
#include "data/recordset.h"
#include "data/sql_values.h"
#include "quillmark/errors.h"
#include "runtime/json_text.h"

namespace quillmark {
history::RestoreResult RestoreCategory(data::Connection& conn, const history::Entry& entry,
                                       const history::Actor& actor) {
  if (!entry.before) throw MisuseError("the entry kept no fields to restore");
  Fields fields = ParseFlatObject(*entry.before);
  const int64_t id = entry.object_id;
  CategoryWrite write(conn);
  if (std::optional<std::string> holder =
          data::QueryText(conn, "select class_name from jwclass where class_id=?", {Value(id)})) {
    return history::Refused("编号 " + Decimal(id) + " 已经属于栏目「" + *holder + "」，不能恢复。");
  }
  // A parent deleted since can't take it back: it goes to the top level.
  std::optional<int64_t> lost_parent;
  if (Value* parent = FindField(fields, "parent_id");
      parent != nullptr && parent->kind() == Value::Kind::kInteger && parent->integer() != 0 &&
      !data::QueryText(conn, "select class_id from jwclass where class_id=?", {*parent})) {
    lost_parent = parent->integer();
    *parent = Value(0);
  }
  history::InsertKeptRow(conn, "jwclass", fields);
  write.Saved(id);

  // The articles the delete moved come back, unless they were filed
  // elsewhere since.
  int64_t moved_back = 0;
  if (entry.detail) {
    for (const auto& [name, value] : ParseFlatObject(*entry.detail)) {
      if (name != "moved_articles" || !value.IsText()) continue;
      for (int64_t article : ParseIntegerArray(value.text())) {
        moved_back +=
            conn.Execute("update article set class_id=? where article_id=? and class_id=0",
                         {Value(id), Value(article)});
      }
    }
  }

  // The entry keeps the fields without the derived texts, which the
  // rebuild at the commit writes.
  std::optional<history::RowSnapshot> after = CategoryFields(conn, id);
  const std::string name = after ? after->Field("class_name").ToText() : entry.object_name;
  std::string detail = "{\"from_entry\":" + Decimal(entry.entry_id) +
                       ",\"articles_moved_back\":" + Decimal(moved_back) +
                       ",\"lost_parent\":" + (lost_parent ? Decimal(*lost_parent) : "null") + "}";
  history::WriteEntry(conn, actor,
                      {.page = "history",
                       .action = "restore",
                       .object_kind = std::string(history::kCategory),
                       .object_id = id,
                       .object_name = name,
                       .after = after ? std::optional(after->Json()) : std::nullopt,
                       .detail = std::move(detail)});
  write.Commit();

  history::RestoreResult result{true, {"栏目「" + name + "」（编号 " + Decimal(id) + "）已恢复。"}};
  if (lost_parent) {
    result.messages.push_back("它原来的上级栏目（编号 " + Decimal(*lost_parent) +
                              "）已不存在，它已放在顶层。");
  }
  if (moved_back > 0) result.messages.push_back(Decimal(moved_back) + " 篇文章已移回这个栏目。");
  return result;
}

}  // namespace quillmark
