// The record of every change: one entry per change, written on the change's
// own connection inside its transaction, so a change never lands without
// its entry nor an entry without its change.
//
// A page (or the host, or a command) describes its change as a Change and
// hands it to the HistoryHook it was given, just before it commits. The
// host and `quillmark call` install a HistoryRecorder, which knows who is
// acting and from where; with no hook installed nothing is written.
#ifndef QUILLMARK_HISTORY_HISTORY_H_
#define QUILLMARK_HISTORY_HISTORY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/connection.h"
#include "runtime/json_text.h"
#include "quillmark/object_context.h"
#include "quillmark/value.h"

namespace quillmark::history {

// Where entries made from the shell come from.
inline constexpr std::string_view kCommandLine = "command line";
// What an entry of a password change says in place of the password.
inline constexpr std::string_view kPasswordChanged = "密码已修改";

// The object kinds an entry names.
inline constexpr std::string_view kCategory = "category";
inline constexpr std::string_view kAccount = "account";
inline constexpr std::string_view kDepartment = "department";

// Who made a change and from where.
struct Actor {
  int64_t user_id = 0;  // 0 when nobody is signed in (a failed sign-in)
  // Empty: the account's stored name at the time of the change is written.
  std::string name = {};
  std::string address = {};  // the client's address, or kCommandLine
};

// One change. `before` and `after` are JSON objects of the row's fields
// (RowFields), absent where there was no row; they never hold a password
// or its hash.
struct Change {
  std::string page = {};    // "class", "admin", "profile", "branches", "signin", ...
  std::string action = {};  // "create", "edit", "move", "delete", "save", ...
  std::string object_kind = {};
  int64_t object_id = 0;
  std::string object_name = {};
  std::optional<std::string> before = {};
  std::optional<std::string> after = {};
  std::string note = {};  // e.g. kPasswordChanged; empty when none
  std::optional<std::string> detail = {};  // JSON: what else the change did
};

// The hook a page's transaction calls before it commits. Throwing undoes
// the change.
class HistoryHook : public PageObject {
 public:
  virtual void BeforeCommit(data::Connection& conn, const Change& change) = 0;
};

// The hook the host and the command line install.
class HistoryRecorder : public HistoryHook {
 public:
  explicit HistoryRecorder(Actor actor) : actor_(std::move(actor)) {}
  void BeforeCommit(data::Connection& conn, const Change& change) override;
  const Actor& actor() const { return actor_; }

 private:
  Actor actor_;
};

// Writes one entry, stamped with the current time (UTC), on `conn`: inside
// the caller's transaction when one is open.
void WriteEntry(data::Connection& conn, const Actor& actor, const Change& change);

// A time as stored: "YYYY-MM-DDTHH:MM:SS.ffffffZ", in UTC, so text order is
// time order.
std::string StoredTime(std::chrono::system_clock::time_point at);

// The fields of one row as an entry keeps them: in the result's column
// order, without the columns left out.
class RowSnapshot {
 public:
  // The first row `sql` gives, leaving out the columns named in `skip`
  // (letter case aside); nullopt when there is no row.
  static std::optional<RowSnapshot> Read(data::Connection& conn, std::string_view sql,
                                         std::span<const Value> params,
                                         std::span<const std::string_view> skip = {});
  // A JSON object of the fields.
  std::string Json() const;
  // The field by name (letter case aside); null when the row has none.
  Value Field(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Value>> fields_;
};

// RowSnapshot::Read's JSON.
std::optional<std::string> RowFields(data::Connection& conn, std::string_view sql,
                                     std::span<const Value> params,
                                     std::span<const std::string_view> skip = {});

// Inserts into `table` a row from the fields an entry kept (RowSnapshot's
// JSON, read back with ParseFlatObject), under the table's own spelling of
// their columns. The names come from stored text, so only columns the table
// has now reach the statement: one dropped since is left out, one added
// since takes its default. Throws DatabaseError.
void InsertKeptRow(data::Connection& conn, std::string_view table, const Fields& fields);

// A JSON array of the first column of every row `sql` gives.
std::string ColumnList(data::Connection& conn, std::string_view sql,
                       std::span<const Value> params);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_HISTORY_H_
