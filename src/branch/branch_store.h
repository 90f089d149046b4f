// The departments (table branch) and their changes. Categories name theirs
// in jwclass.branch_id and accounts in ywusers.user_branch; 0 is the
// organisation itself and has no row.
//
// Each change needs an open connection with the history table and the
// counters (schema version 9) and runs as one transaction together with its
// history entry (page "branches"): if the entry can't be written, the
// change is undone and the error thrown. A change the rules refuse throws
// Refusal before anything is written.
#ifndef QUILLMARK_BRANCH_BRANCH_STORE_H_
#define QUILLMARK_BRANCH_BRANCH_STORE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "history/history.h"
#include "quillmark/errors.h"
#include "runtime/name_text.h"

namespace quillmark::branch {

// A change refused by the departments' rules; what() is the sentence for
// the administrator ("部门名称不能为空。").
class Refusal : public Error {
 public:
  explicit Refusal(const std::string& sentence) : Error(sentence) {}
};

struct Department {
  int64_t id = 0;
  std::string name;              // "" for a stored null
  std::optional<int64_t> order;  // nullopt for a stored null
  int64_t categories = 0;        // jwclass rows naming it
  int64_t accounts = 0;          // ywusers rows naming it
};

// The key of the lock Add and Remove take inside their transactions
// (data::Driver::LockUntilTransactionEnds), and that whoever stores a
// department id takes before checking that the department exists, so the
// department can't go before it commits: any fixed 64-bit key no other user
// of the database takes ("QMBRANCH").
inline constexpr int64_t kBranchWritersLock = 0x51'4D'42'52'41'4E'43'48;

// The highest id a new department gets, and the order's range.
inline constexpr int64_t kMaxBranchId = 32767;
inline constexpr int64_t kMinOrder = -32768;
inline constexpr int64_t kMaxOrder = 32767;

// What the administrator is told of an id no department has.
inline constexpr std::string_view kNotFound = "没有找到这个部门！";

// Every department, larger order first (no order last), then by id.
std::vector<Department> List(data::Connection& conn);
// One department with its counts; nullopt when no row has the id.
std::optional<Department> Find(data::Connection& conn, int64_t id);

// Whether `id` names a department; 0, the organisation, always does. Needs
// an open connection; a caller that goes on to store the id takes
// kBranchWritersLock in its immediate transaction first.
bool Exists(data::Connection& conn, int64_t id);

// Adds a department and returns its id: one past the highest ever given
// (the mark Add and Remove keep) or stored, within 1 to kMaxBranchId. An id
// once given is never given again, even when its department is gone, since
// whatever still names it (a history entry, a row stored elsewhere) would
// silently name the new one. Refuses an empty or malformed name, an order
// out of range, and an add once kMaxBranchId has been given.
int64_t Add(data::Connection& conn, const history::Actor& actor, std::string_view name,
            int64_t order);
// Refuse a missing id as well as a bad name or order.
void Rename(data::Connection& conn, const history::Actor& actor, int64_t id, std::string_view name);
void Reorder(data::Connection& conn, const history::Actor& actor, int64_t id, int64_t order);
// Why the department can't be removed (a category or an account still
// uses it, and how many); nullopt when it can.
std::optional<std::string> RemovalRefusal(const Department& department);
// Refuses what RemovalRefusal names, and a missing id. Returns the name the
// department had.
std::string Remove(data::Connection& conn, const history::Actor& actor, int64_t id);

// The most code points a department's name may hold.
inline constexpr size_t kMaxNameLength = 100;

// What `name`, as it would be stored, breaks of the rule of department
// names (name_rule.h, at most kMaxNameLength code points); nullopt when
// nothing.
std::optional<NameBreach> DepartmentNameBreach(std::string_view name);

// The name as it is stored: without its surrounding spaces (U+0020).
// Refuses what DepartmentNameBreach names.
std::string CheckedName(std::string_view name);

}  // namespace quillmark::branch

#endif  // QUILLMARK_BRANCH_BRANCH_STORE_H_
