#include "history/history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "data/recordset.h"
#include "runtime/ascii.h"
#include "runtime/json_text.h"

namespace quillmark::history {
namespace {

// The account's name as stored now, or "" when no account has this id.
std::string StoredName(data::Connection& conn, int64_t user_id) {
  data::Recordset rs = conn.Query("select user_name from ywusers where user_id=?", {Value(user_id)});
  std::string name = rs.Eof() ? std::string() : rs.Field(0).ToText();
  rs.Close();
  return name;
}

// For the nullable columns only: an absent text is stored as NULL.
Value OptionalText(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value::Null();
}

}  // namespace

void HistoryRecorder::BeforeCommit(data::Connection& conn, const Change& change) {
  WriteEntry(conn, actor_, change);
}

std::string StoredTime(std::chrono::system_clock::time_point at) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto since_epoch = duration_cast<microseconds>(at.time_since_epoch());
  auto whole = duration_cast<seconds>(since_epoch);
  auto fraction = since_epoch - whole;
  // duration_cast truncates towards zero, so a time before 1970 leaves a negative fraction.
  // Borrowing a second mends it: -0.25 s gives whole 0 and fraction -250000, which become -1 and
  // 750000, printed as 1969-12-31T23:59:59.750000Z.
  if (fraction.count() < 0) {
    whole -= seconds(1);
    fraction += seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[96];
  // Fixed widths with leading zeros make text order equal time order, for years of four digits.
  // The fraction is in microseconds, 0 to 999999, so 42 prints as .000042.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(fraction.count()));
  return text;
}

void WriteEntry(data::Connection& conn, const Actor& actor, const Change& change) {
  // The look-up runs only for an actor with an id but no name; id 0 without a name is stored with
  // an empty one.
  const std::string name =
      actor.name.empty() && actor.user_id != 0 ? StoredName(conn, actor.user_id) : actor.name;
  // In the order of the INSERT's column list below; the two must change together.
  const Value params[] = {
      Value(StoredTime(std::chrono::system_clock::now())),
      Value(actor.user_id),
      Value(name),
      Value(actor.address),
      Value(change.page),
      Value(change.action),
      Value(change.object_kind),
      Value(change.object_id),
      Value(change.object_name),
      OptionalText(change.before),
      OptionalText(change.after),
      Value(change.note),
      OptionalText(change.detail),
  };
  conn.Execute(
      "insert into qm_history (changed_at, user_id, user_name, client, page, action, "
      "object_kind, object_id, object_name, before_fields, after_fields, note, detail) "
      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      params);
}

// Reads the first row only; nullopt when the query finds none.
std::optional<RowSnapshot> RowSnapshot::Read(data::Connection& conn, std::string_view sql,
                                              std::span<const Value> params,
                                              std::span<const std::string_view> skip) {
  std::unique_ptr<data::Statement> statement = conn.driver().Prepare(sql, params);
  if (!statement->Step()) return std::nullopt;
  const std::vector<data::ColumnInfo>& columns = statement->Columns();
  RowSnapshot row;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& column = columns[i].name;
    if (std::any_of(skip.begin(), skip.end(),
                    [&](std::string_view s) { return EqualsIgnoreCase(s, column); })) {
      continue;
    }
    // The value is fetched by its place in the result, not in fields_, since skipped columns leave
    // no gap there.
    row.fields_.emplace_back(column, statement->Column(static_cast<int>(i)));
  }
  return row;
}

std::string RowSnapshot::Json() const {
  std::string out = "{";
  for (const auto& [name, value] : fields_) {
    // Only the opening brace is there before the first field, so a length above 1 means a comma is
    // due. With no fields the result is {}.
    if (out.size() > 1) out += ',';
    AppendJsonString(out, name);
    out += ':';
    AppendJsonValue(out, value);
  }
  out += '}';
  return out;
}

Value RowSnapshot::Field(std::string_view name) const {
  const Value* value = FindField(fields_, name);
  return value != nullptr ? *value : Value::Null();
}

void InsertKeptRow(data::Connection& conn, std::string_view table, const Fields& fields) {
  std::unique_ptr<data::Statement> probe =
      conn.driver().Prepare("select * from " + std::string(table) + " where 1 = 0", {});
  const std::vector<data::ColumnInfo> columns = probe->Columns();
  probe.reset();
  std::string names;
  std::string marks;
  std::vector<Value> params;
  for (const auto& field : fields) {
    const std::string& name = field.first;
    auto column = std::find_if(columns.begin(), columns.end(), [&](const data::ColumnInfo& c) {
      return EqualsIgnoreCase(c.name, name);
    });
    if (column == columns.end() || column->name.find('"') != std::string::npos) continue;
    if (!params.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += '"' + column->name + '"';
    marks += '?';
    params.push_back(field.second);
  }
  conn.Execute("insert into " + std::string(table) + " (" + names + ") values (" + marks + ")",
               params);
}

// No row gives nullopt, while a row whose columns are all skipped gives {}.
std::optional<std::string> RowFields(data::Connection& conn, std::string_view sql,
                                     std::span<const Value> params,
                                     std::span<const std::string_view> skip) {
  std::optional<RowSnapshot> row = RowSnapshot::Read(conn, sql, params, skip);
  if (!row) return std::nullopt;
  return row->Json();
}

// Collects the first column of every row, in the query's order, as a JSON array; [] when there are
// no rows.
std::string ColumnList(data::Connection& conn, std::string_view sql,
                       std::span<const Value> params) {
  std::unique_ptr<data::Statement> statement = conn.driver().Prepare(sql, params);
  std::string out = "[";
  for (bool first = true; statement->Step(); first = false) {
    if (!first) out += ',';
    AppendJsonValue(out, statement->Column(0));
  }
  out += ']';
  return out;
}

}  // namespace quillmark::history
