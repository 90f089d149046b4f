// Recordset: the rows of one query, read one current row at a time.
//
// Forward-only read-only recordsets come from Connection::Query. Keyset
// recordsets (Open with CursorType::kKeyset) count their rows, page, and with
// LockType::kOptimistic write back: AddNew, field writes, Update. A call its
// state or kind does not allow (no current row, an unknown field, a write to
// a read-only recordset, a recordset not open) throws MisuseError.
//
// A keyset recordset counts by walking its whole result, and walks again to
// the page it is sent to. A list that declares its paging (PagedQuery) is
// opened with OpenPaged instead: the database counts its rows and hands over
// the rows from the current one on, a page at a time. Every count, move and
// row read is then the walk's, as long as the declaration keeps its promise.
#ifndef QUILLMARK_DATA_RECORDSET_H_
#define QUILLMARK_DATA_RECORDSET_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/driver.h"
#include "data/paged_query.h"
#include "quillmark/value.h"

namespace quillmark::data {

class Connection;

enum class CursorType { kForwardOnly = 0, kKeyset = 1 };
enum class LockType { kReadOnly = 1, kOptimistic = 3 };

class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(Recordset&&) noexcept;
  Recordset& operator=(Recordset&&) noexcept;
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Rows per page for PageCount and AbsolutePage; set before Open. Default 10.
  void SetPageSize(int size);
  int PageSize() const { return page_size_; }

  // Runs `sql` on `conn`; the first row (if any) becomes current. An
  // optimistic recordset learns its base table and key from the driver and
  // fetches the key even when the select list lacks it. Throws DatabaseError.
  void Open(std::string_view sql, Connection& conn, CursorType cursor,
            LockType lock, std::span<const Value> params = {});
  void Open(std::string_view sql, Connection& conn, CursorType cursor,
            LockType lock, std::initializer_list<Value> params) {
    Open(sql, conn, cursor, lock,
         std::span<const Value>(params.begin(), params.size()));
  }
  // A read-only keyset recordset on `query`: its count statement gives
  // RecordCount, and its page statement the rows of each page the recordset
  // reaches, from the first page on. `params` are the select's. Throws
  // DatabaseError when a declared statement fails (nothing falls back to a
  // walk), MisuseError when the count statement gives no integer row.
  void OpenPaged(const PagedQuery& query, Connection& conn, std::span<const Value> params = {});
  void OpenPaged(const PagedQuery& query, Connection& conn, std::initializer_list<Value> params) {
    OpenPaged(query, conn, std::span<const Value>(params.begin(), params.size()));
  }
  bool IsOpen() const { return statement_ != nullptr; }

  // True when there is no current row: past the last one, on an empty result
  // or off every page. (Not named EOF: that is a C macro.)
  bool Eof() const;
  void MoveNext();

  // The current row's field, by name (without regard to case) or position.
  // Throws MisuseError for an unknown name or when there is no current row.
  const Value& Field(std::string_view name) const;
  const Value& Field(int index) const;
  int FieldCount() const;

  // Writes a field of the current row, or of the row begun by AddNew. Text
  // written to an integer column is converted by the request-value rule
  // (rounded half to even); text holding no number throws DatabaseError.
  void SetField(std::string_view name, const Value& value);

  // Begins a new row (also on an empty result); Update inserts it.
  void AddNew();
  // Stores the current or new row now: only the fields written since the row
  // became current. A new row gets its key from the database and stays
  // current (MoveNext then reaches Eof). Throws ConflictError when the row is
  // gone or a written field changed in the database since it was read
  // (compared null-safely). A failed Update drops the unsaved writes (or the
  // new row), so no later move retries them. MoveNext, SetAbsolutePage and
  // AddNew store unsaved writes first, so moving on without Update still
  // keeps what was written.
  void Update();

  // Keyset only. PageCount is the pages of PageSize needed for RecordCount
  // rows; SetAbsolutePage(n) makes row (n - 1) * PageSize + 1 current, and a
  // page outside 1..PageCount leaves no current row. A keyset recordset reads
  // a row when it is first used after Open or SetAbsolutePage, not before.
  // Forward-only recordsets give -1 for both counts.
  int64_t RecordCount() const;
  int64_t PageCount() const;
  void SetAbsolutePage(int64_t page);
  // True when the recordset was opened by OpenPaged and is still open;
  // false when it walks its rows, and when it is not open.
  bool ReadsByPage() const { return by_page_; }

  // May be opened again afterwards. A new row not yet stored is discarded.
  void Close();

 private:
  void Fetch() const;    // reads the statement's current row into row_
  // Makes the statement's row current, then steps past it: a statement that
  // is done holds no read snapshot, so a one-row recordset never keeps the
  // connection from writing after another connection committed.
  void Arrive() const;
  void Reset();
  // Takes the visible columns from statement_ and sizes the row for them.
  void TakeColumns();
  // Makes the statement give `rows` rows from row `first` on.
  void ReadWindow(int64_t first, int64_t rows) const;
  int IndexOf(std::string_view name) const;  // -1 when absent
  int RequireIndex(std::string_view name) const;
  void RequireOpen() const;
  void RequireUpdatable() const;
  // Keyset moves only record the wanted row; the statement is re-run and
  // stepped there when a field is first needed.
  void Position() const;
  // Moving off a row (or to a new one) stores its unsaved writes first, as
  // Update would.
  void SaveIfPending();
  void FindBaseTable(std::string_view sql, std::span<const Value> params);
  void UpdateRow();
  void InsertRow();
  void Reread(const Value& key);

  Driver* driver_ = nullptr;
  std::unique_ptr<Statement> statement_;
  // Paged: statement_ gives a window of rows from an offset on; its
  // parameters are the query's, then the window's row count and offset.
  bool by_page_ = false;
  mutable std::vector<Value> page_params_;
  mutable int64_t window_first_ = 0;   // row number of the window's first row
  mutable int64_t window_last_ = 0;    // the last row number it can hold
  mutable int64_t window_wanted_ = 0;  // rows the next window reads
  CursorType cursor_ = CursorType::kForwardOnly;
  LockType lock_ = LockType::kReadOnly;
  int page_size_ = 10;

  std::string sql_;                  // the statement as run (key added)
  std::vector<ColumnInfo> columns_;  // the visible columns (key excluded)
  int key_index_ = -1;               // statement column holding the key
  int first_visible_ = 0;            // statement column of visible field 0
  std::string table_;                // base table of an updatable recordset
  std::string key_column_;
  std::string not_updatable_;        // why writes are refused; empty if not

  mutable bool eof_ = true;
  mutable bool pending_ = false;  // position_ chosen, statement not there yet
  mutable bool ahead_ = false;    // the statement holds the next row already
  int64_t position_ = 0;          // 1-based row number of the current row
  int64_t record_count_ = -1;     // keyset: counted at Open
  mutable std::vector<Value> row_;  // current values
  std::vector<Value> original_;     // values as read, kept for written fields
  std::vector<bool> written_;
  mutable Value key_;
  bool adding_ = false;        // a row begun by AddNew, not yet stored
  bool on_new_row_ = false;    // the current row is one this recordset added
};

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_RECORDSET_H_
