// Writing back through a Recordset: field writes, AddNew and the optimistic
// Update.
#include <algorithm>
#include <cmath>
#include <utility>

#include "data/recordset.h"
#include "data/sql_text.h"
#include "quillmark/errors.h"
#include "runtime/message_text.h"

namespace quillmark::data {

namespace {

// What a value becomes in a column of the given kind. Integer columns take
// text by the request-value rule and booleans as 1/0; a text holding no
// number is the database's refusal, as the engine would report it.
Value ForColumn(const ColumnInfo& column, const Value& value,
                const std::string& sql) {
  if (!column.integer_affinity) return value;
  switch (value.kind()) {
    case Value::Kind::kText: {
      // The request-value rule: the pages handle every integer they store as
      // a 16-bit one, so a posted text beyond that range would be stored
      // only to make the row's forms fail on every later request.
      const std::optional<int64_t> n = ParseRoundedDecimal(value.text());
      if (!n || *n < -32768 || *n > 32767) {
        throw ColumnValueError("cannot store the text \"" + ShowValue(value.text()) +
                                   "\" in the integer column \"" + column.name + "\"",
                               sql, column.name);
      }
      return Value(*n);
    }
    case Value::Kind::kBoolean:
      return Value(static_cast<int64_t>(value.boolean() ? 1 : 0));
    case Value::Kind::kDouble: {
      // Halves go to the even neighbour, as for text.
      const double rounded = std::nearbyint(value.dbl());
      if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18) {
        throw ColumnValueError("cannot store the number " + value.ToText() +
                                   " in the integer column \"" + column.name + "\"",
                               sql, column.name);
      }
      return Value(static_cast<int64_t>(rounded));
    }
    default:
      return value;
  }
}

}  // namespace

void Recordset::RequireUpdatable() const {
  RequireOpen();
  if (!not_updatable_.empty()) {
    throw MisuseError("the recordset is not updatable: " + not_updatable_, sql_);
  }
}

void Recordset::SetField(std::string_view name, const Value& value) {
  RequireUpdatable();
  Position();
  if (Eof()) {
    throw MisuseError("field \"" + std::string(name) + "\": there is no current row", sql_);
  }
  const auto i = static_cast<size_t>(RequireIndex(name));
  Value stored = ForColumn(columns_[i], value, sql_);
  if (!written_[i]) {
    // The value as read is what the optimistic check compares against.
    if (!adding_) original_[i] = std::move(row_[i]);
    written_[i] = true;
  }
  row_[i] = std::move(stored);
}

void Recordset::AddNew() {
  RequireUpdatable();
  SaveIfPending();
  adding_ = true;
  on_new_row_ = false;
  pending_ = false;
  std::fill(row_.begin(), row_.end(), Value::Null());
}

void Recordset::Update() {
  RequireUpdatable();
  if (adding_) {
    InsertRow();
    return;
  }
  Position();
  if (Eof()) throw MisuseError("Update: there is no current row", sql_);
  UpdateRow();
}

void Recordset::SaveIfPending() {
  if (!not_updatable_.empty()) return;
  if (adding_) {
    InsertRow();
  } else if (std::find(written_.begin(), written_.end(), true) != written_.end()) {
    UpdateRow();
  }
}

void Recordset::UpdateRow() {
  std::vector<Value> params;
  std::string sql = "UPDATE ";
  AppendQuotedIdentifier(sql, table_);
  sql += " SET ";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!written_[i]) continue;
    if (!params.empty()) sql += ',';
    AppendQuotedIdentifier(sql, columns_[i].origin);
    sql += "=?";
    params.push_back(row_[i]);
  }
  if (params.empty()) return;
  sql += " WHERE ";
  AppendQuotedIdentifier(sql, key_column_);
  sql += "=?";
  params.push_back(key_);
  // Only the written fields are compared: a change another recordset made
  // to any other column is kept, not reported as a conflict.
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!written_[i]) continue;
    sql += " AND ";
    sql += driver_->NullSafeEqual(QuoteIdentifier(columns_[i].origin), "?");
    params.push_back(original_[i]);
  }

  // A failed update's writes are dropped, so that no later move retries
  // them: the row shows what it held when read.
  auto drop_writes = [this] {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (written_[i]) row_[i] = std::move(original_[i]);
    }
    std::fill(written_.begin(), written_.end(), false);
  };
  int64_t changed = 0;
  try {
    changed = driver_->Execute(sql, params);
  } catch (...) {
    drop_writes();
    throw;
  }
  if (changed == 0) {
    drop_writes();
    throw ConflictError(
        "the row was deleted, or one of the fields written was changed, since "
        "it was read",
        sql);
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    // Writing the key itself moves the row.
    if (written_[i] && EqualsIgnoreCase(columns_[i].origin, key_column_)) {
      key_ = row_[i];
    }
  }
  std::fill(written_.begin(), written_.end(), false);
}

void Recordset::InsertRow() {
  std::vector<Value> params;
  std::string sql = "INSERT INTO ";
  AppendQuotedIdentifier(sql, table_);
  std::string values;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!written_[i]) continue;
    sql += params.empty() ? " (" : ",";
    values += params.empty() ? " VALUES (?" : ",?";
    AppendQuotedIdentifier(sql, columns_[i].origin);
    params.push_back(row_[i]);
  }
  if (params.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    sql += ')';
    sql += values;
    sql += ')';
  }

  // Whatever happens next, the row begun by AddNew is finished with.
  adding_ = false;
  std::fill(written_.begin(), written_.end(), false);
  eof_ = true;
  int64_t key = 0;
  try {
    key = driver_->Insert(sql, params, key_column_);
  } catch (...) {
    std::fill(row_.begin(), row_.end(), Value::Null());
    throw;
  }
  if (record_count_ >= 0) ++record_count_;
  Reread(Value(key));
}

void Recordset::Reread(const Value& key) {
  // Read back every field, so defaults the database filled in are current.
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) sql += ',';
    AppendQuotedIdentifier(sql, columns_[i].origin);
  }
  sql += " FROM ";
  AppendQuotedIdentifier(sql, table_);
  sql += " WHERE ";
  AppendQuotedIdentifier(sql, key_column_);
  sql += "=?";
  std::unique_ptr<Statement> stmt = driver_->Prepare(sql, std::span<const Value>(&key, 1));
  if (!stmt->Step()) {
    throw DatabaseError("the new row is not there after its insert", sql);
  }
  for (size_t i = 0; i < row_.size(); ++i) {
    row_[i] = stmt->Column(static_cast<int>(i));
  }
  key_ = key;
  on_new_row_ = true;
  eof_ = false;
}

}  // namespace quillmark::data
