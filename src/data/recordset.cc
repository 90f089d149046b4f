// Opening, moving and reading a Recordset. Writing back (SetField, AddNew,
// Update) is in recordset_write.cc.
#include "data/recordset.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "data/connection.h"
#include "data/sql_text.h"
#include "quillmark/errors.h"

namespace quillmark::data {

namespace {

// The name the key column gets when the recordset adds it to a select list
// that lacks it; never shown as a field.
constexpr std::string_view kHiddenKeyAlias = "quillmark_row_key";

// The row count of a window that reads on to the last row.
constexpr int64_t kAllRows = std::numeric_limits<int64_t>::max();

// Where the select list starts: just after a leading "select" keyword, or
// npos when the statement does not begin with one.
size_t SelectListStart(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' ||
                            sql[i] == '\n')) {
    ++i;
  }
  constexpr std::string_view kSelect = "select";
  if (sql.size() - i <= kSelect.size() ||
      !EqualsIgnoreCase(sql.substr(i, kSelect.size()), kSelect)) {
    return std::string_view::npos;
  }
  i += kSelect.size();
  const char next = sql[i];
  if (next != ' ' && next != '\t' && next != '\r' && next != '\n') {
    return std::string_view::npos;
  }
  return i;
}

}  // namespace

Recordset::Recordset() = default;
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

void Recordset::SetPageSize(int size) {
  if (size < 1) {
    throw MisuseError("PageSize must be at least 1, not " + std::to_string(size), sql_);
  }
  page_size_ = size;
}

void Recordset::Open(std::string_view sql, Connection& conn, CursorType cursor,
                     LockType lock, std::span<const Value> params) {
  Close();
  try {
    driver_ = &conn.driver();
    cursor_ = cursor;
    lock_ = lock;
    sql_ = std::string(sql);
    statement_ = driver_->Prepare(sql, params);
    if (lock == LockType::kOptimistic) {
      FindBaseTable(sql, params);
    } else {
      not_updatable_ = "it was opened read-only";
    }
    TakeColumns();

    position_ = 1;
    if (cursor == CursorType::kKeyset) {
      // Counting only steps; the first row is read when it is first needed,
      // so opening and then choosing a page costs two passes, not three.
      int64_t count = 0;
      while (statement_->Step()) ++count;
      record_count_ = count;
      pending_ = true;
      eof_ = count == 0;
    } else {
      eof_ = !statement_->Step();
      if (!eof_) Arrive();
    }
  } catch (...) {
    Reset();
    throw;
  }
}

void Recordset::OpenPaged(const PagedQuery& query, Connection& conn,
                          std::span<const Value> params) {
  Close();
  try {
    driver_ = &conn.driver();
    cursor_ = CursorType::kKeyset;
    lock_ = LockType::kReadOnly;
    sql_ = std::string(query.select);
    not_updatable_ = "it was opened read-only";
    {
      std::unique_ptr<Statement> count = driver_->Prepare(query.count, params);
      const bool counted = count->Step() && count->Column(0).kind() == Value::Kind::kInteger;
      if (!counted) {
        throw MisuseError("the count statement gave no row count", std::string(query.count));
      }
      record_count_ = count->Column(0).integer();
    }
    // The first window is the first page: the columns come from it, and a
    // first page read next is already there.
    page_params_.assign(params.begin(), params.end());
    page_params_.emplace_back(int64_t{page_size_});
    page_params_.emplace_back(int64_t{0});
    statement_ = driver_->Prepare(query.page, page_params_);
    TakeColumns();
    by_page_ = true;
    window_first_ = 1;
    window_last_ = page_size_;
    window_wanted_ = page_size_;
    position_ = 1;
    pending_ = true;
    eof_ = record_count_ == 0;
  } catch (...) {
    Reset();
    throw;
  }
}

void Recordset::TakeColumns() {
  const std::vector<ColumnInfo>& all = statement_->Columns();
  columns_.assign(all.begin() + first_visible_, all.end());
  row_.assign(columns_.size(), Value::Null());
  if (not_updatable_.empty()) {
    original_.assign(columns_.size(), Value::Null());
    written_.assign(columns_.size(), false);
  }
}

void Recordset::ReadWindow(int64_t first, int64_t rows) const {
  // Holding nothing until the statement has run again.
  window_first_ = 1;
  window_last_ = 0;
  const size_t n = page_params_.size();
  page_params_[n - 2] = Value(rows);
  page_params_[n - 1] = Value(first - 1);
  statement_->Rerun(page_params_);
  window_first_ = first;
  window_last_ = rows > kAllRows - first ? kAllRows : first + rows - 1;
}

void Recordset::FindBaseTable(std::string_view sql, std::span<const Value> params) {
  const std::vector<ColumnInfo>& cols = statement_->Columns();
  std::string table;
  for (const ColumnInfo& c : cols) {
    if (c.table.empty() || c.origin.empty() || (!table.empty() && c.table != table)) {
      not_updatable_ = "its columns do not all come from one table";
      return;
    }
    table = c.table;
  }
  if (table.empty()) {
    not_updatable_ = "it has no columns";
    return;
  }
  const std::optional<TableKey> key = driver_->KeyOf(table);
  if (!key) {
    not_updatable_ = "table \"" + table + "\" has no single integer key";
    return;
  }
  for (size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].table == table && EqualsIgnoreCase(cols[i].origin, key->column)) {
      key_index_ = static_cast<int>(i);
      table_ = table;
      key_column_ = key->column;
      return;
    }
  }

  // The select list lacks the key: run the statement with the key added in
  // front, under a name no field uses, and hide that column.
  const size_t at = SelectListStart(sql);
  if (at == std::string_view::npos) {
    not_updatable_ = "its select list lacks the key \"" + key->column + "\"";
    return;
  }
  const size_t visible = cols.size();
  for (const bool qualified : {true, false}) {
    std::string text(sql.substr(0, at));
    text += ' ';
    if (qualified) {
      AppendQuotedIdentifier(text, table);
      text += '.';
    }
    AppendQuotedIdentifier(text, key->column);
    text += " AS ";
    AppendQuotedIdentifier(text, kHiddenKeyAlias);
    text += ',';
    text += sql.substr(at);
    std::unique_ptr<Statement> with_key;
    try {
      with_key = driver_->Prepare(text, params);
    } catch (const DatabaseError&) {
      // A table named through an alias takes the bare column name instead.
      continue;
    }
    const std::vector<ColumnInfo>& got = with_key->Columns();
    if (got.size() != visible + 1 || got[0].table != table ||
        !EqualsIgnoreCase(got[0].origin, key->column)) {
      continue;
    }
    statement_ = std::move(with_key);
    sql_ = std::move(text);
    key_index_ = 0;
    first_visible_ = 1;
    table_ = table;
    key_column_ = key->column;
    return;
  }
  not_updatable_ = "its select list lacks the key \"" + key->column +
                   "\" and it cannot be added";
}

bool Recordset::Eof() const {
  if (!statement_) return true;
  if (adding_ || on_new_row_) return false;
  if (pending_) return position_ < 1 || position_ > record_count_;
  return eof_;
}

void Recordset::Position() const {
  if (!pending_) return;
  pending_ = false;
  ahead_ = false;
  eof_ = true;
  if (position_ < 1 || position_ > record_count_) return;
  int64_t first = 1;
  if (ReadsByPage() && (position_ < window_first_ || position_ > window_last_)) {
    ReadWindow(position_, window_wanted_);
  } else {
    statement_->Rerun();
  }
  if (ReadsByPage()) first = window_first_;
  // Rows before the wanted one are stepped over, never read.
  for (int64_t n = first; n < position_; ++n) {
    if (!statement_->Step()) return;
  }
  if (!statement_->Step()) return;
  eof_ = false;
  Arrive();
}

void Recordset::Arrive() const {
  Fetch();
  ahead_ = false;
  ahead_ = statement_->Step();
}

void Recordset::Fetch() const {
  for (size_t i = 0; i < row_.size(); ++i) {
    row_[i] = statement_->Column(first_visible_ + static_cast<int>(i));
  }
  if (key_index_ >= 0) key_ = statement_->Column(key_index_);
}

void Recordset::MoveNext() {
  RequireOpen();
  SaveIfPending();
  if (on_new_row_) {
    // A row this recordset added sits after every row of its statement.
    on_new_row_ = false;
    pending_ = false;
    eof_ = true;
    return;
  }
  if (Eof()) {
    throw MisuseError("MoveNext: there is no current row", sql_);
  }
  ++position_;
  if (pending_) return;
  if (!ahead_ && ReadsByPage() && position_ > window_last_ && position_ <= record_count_) {
    // The window ended, not the rows: the rest come in one more read.
    window_wanted_ = kAllRows;
    pending_ = true;
    return;
  }
  eof_ = !ahead_;
  if (ahead_) Arrive();
}

int Recordset::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (EqualsIgnoreCase(columns_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

int Recordset::RequireIndex(std::string_view name) const {
  const int i = IndexOf(name);
  if (i < 0) {
    throw MisuseError("no field named \"" + std::string(name) + "\"", sql_);
  }
  return i;
}

void Recordset::RequireOpen() const {
  if (!statement_) throw MisuseError("the recordset is not open", sql_);
}

const Value& Recordset::Field(std::string_view name) const {
  RequireOpen();
  Position();
  if (Eof()) {
    throw MisuseError("field \"" + std::string(name) + "\": there is no current row", sql_);
  }
  return row_[static_cast<size_t>(RequireIndex(name))];
}

const Value& Recordset::Field(int index) const {
  RequireOpen();
  Position();
  if (Eof()) {
    throw MisuseError("field " + std::to_string(index) + ": there is no current row", sql_);
  }
  if (index < 0 || static_cast<size_t>(index) >= row_.size()) {
    throw MisuseError("no field at position " + std::to_string(index), sql_);
  }
  return row_[static_cast<size_t>(index)];
}

int Recordset::FieldCount() const {
  RequireOpen();
  return static_cast<int>(columns_.size());
}

int64_t Recordset::RecordCount() const {
  RequireOpen();
  return cursor_ == CursorType::kKeyset ? record_count_ : -1;
}

int64_t Recordset::PageCount() const {
  RequireOpen();
  if (cursor_ != CursorType::kKeyset) return -1;
  return (record_count_ + page_size_ - 1) / page_size_;
}

void Recordset::SetAbsolutePage(int64_t page) {
  RequireOpen();
  if (cursor_ != CursorType::kKeyset) {
    throw MisuseError("AbsolutePage needs a keyset recordset", sql_);
  }
  SaveIfPending();
  on_new_row_ = false;
  if (page < 1 || page > PageCount()) {
    // Past either end: no current row.
    pending_ = false;
    eof_ = true;
    position_ = record_count_ + 1;
    return;
  }
  position_ = (page - 1) * page_size_ + 1;
  pending_ = true;
  window_wanted_ = page_size_;
}

void Recordset::Close() { Reset(); }

void Recordset::Reset() {
  const int page_size = page_size_;
  *this = Recordset();
  page_size_ = page_size;
}

}  // namespace quillmark::data
