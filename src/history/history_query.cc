#include "history/history_query.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/json_text.h"

namespace quillmark::history {
namespace {

constexpr std::string_view kColumns =
    "select entry_id, changed_at, user_id, user_name, client, page, action, object_kind, "
    "object_id, object_name, before_fields, after_fields, note, detail from qm_history";

std::optional<std::string> OptionalText(const Value& value) {
  if (value.IsNull()) return std::nullopt;
  return value.ToText();
}

int64_t Integer(const Value& value) {
  return value.kind() == Value::Kind::kInteger ? value.integer() : 0;
}

Entry ReadRow(data::Statement& row) {
  return Entry{.entry_id = Integer(row.Column(0)),
               .changed_at = row.Column(1).ToText(),
               .user_id = Integer(row.Column(2)),
               .user_name = row.Column(3).ToText(),
               .client = row.Column(4).ToText(),
               .page = row.Column(5).ToText(),
               .action = row.Column(6).ToText(),
               .object_kind = row.Column(7).ToText(),
               .object_id = Integer(row.Column(8)),
               .object_name = row.Column(9).ToText(),
               .before = OptionalText(row.Column(10)),
               .after = OptionalText(row.Column(11)),
               .note = row.Column(12).ToText(),
               .detail = OptionalText(row.Column(13))};
}

}  // namespace

EntryPage ReadEntries(data::Connection& conn, const Filter& filter, size_t limit,
                      std::optional<int64_t> after) {
  // Each condition is an equality on a leading column of one of the
  // table's indexes or a range on changed_at behind it, and the order is
  // that index's own, read backwards: a page reads about `limit` index
  // entries wherever it starts.
  std::string sql(kColumns);
  std::vector<Value> params;
  const char* joiner = " where ";
  auto where = [&](std::string_view condition, Value value) {
    sql += joiner;
    sql += condition;
    params.push_back(std::move(value));
    joiner = " and ";
  };
  if (filter.object_kind) where("object_kind = ?", Value(*filter.object_kind));
  if (filter.object_id) where("object_id = ?", Value(*filter.object_id));
  if (filter.user_id) where("user_id = ?", Value(*filter.user_id));
  if (filter.account) where("user_name = ?", Value(*filter.account));
  if (filter.since) where("changed_at >= ?", Value(*filter.since));
  if (filter.until) where("changed_at < ?", Value(*filter.until));
  // An id no entry holds makes the row on the right null, so nothing is
  // older than it and the page is empty.
  if (after) {
    where(
        "(changed_at, entry_id) < (select changed_at, entry_id from qm_history where entry_id = ?)",
        Value(*after));
  }
  sql += " order by changed_at desc, entry_id desc limit ?";
  // One row past the page tells whether another page follows.
  params.emplace_back(static_cast<int64_t>(limit) + 1);

  EntryPage page;
  std::unique_ptr<data::Statement> rows = conn.driver().Prepare(sql, params);
  while (rows->Step()) {
    if (page.entries.size() == limit) {
      if (!page.entries.empty()) page.next = page.entries.back().entry_id;
      break;
    }
    page.entries.push_back(ReadRow(*rows));
  }
  return page;
}

void ForEachEntryPage(data::Connection& conn, const Filter& filter, std::optional<size_t> limit,
                      const std::function<void(const std::vector<Entry>&)>& each,
                      size_t page_size) {
  if (!conn.driver().HasTable("qm_history")) return;
  size_t handed = 0;
  std::optional<int64_t> after;
  while (!limit || handed < *limit) {
    const size_t want = limit ? std::min(page_size, *limit - handed) : page_size;
    EntryPage page = ReadEntries(conn, filter, want, after);
    if (!page.entries.empty()) each(page.entries);
    handed += page.entries.size();
    if (!page.next) break;
    after = page.next;
  }
}

std::optional<Entry> ReadEntry(data::Connection& conn, int64_t entry_id) {
  const Value key[] = {Value(entry_id)};
  std::unique_ptr<data::Statement> row =
      conn.driver().Prepare(std::string(kColumns) + " where entry_id = ?", key);
  if (!row->Step()) return std::nullopt;
  return ReadRow(*row);
}

int64_t PruneBefore(data::Connection& conn, std::string_view stored_time, const Actor& actor) {
  data::Transaction transaction(conn);
  const int64_t removed =
      conn.Execute("delete from qm_history where changed_at < ?", {Value(stored_time)});
  std::string detail = "{\"before\":";
  AppendJsonString(detail, stored_time);
  detail += ",\"removed\":" + std::to_string(removed) + "}";
  WriteEntry(conn, actor,
             {.page = "command",
              .action = "prune",
              .object_kind = "history",
              .object_id = 0,
              .object_name = {},
              .detail = std::move(detail)});
  transaction.Commit();
  return removed;
}

}  // namespace quillmark::history
