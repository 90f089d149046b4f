// Reading the history: one entry, or a page of entries newest first with a
// filter, continued from the last entry shown (keyset paging, so the cost
// of a page doesn't grow with how far back it is); and pruning old entries.
#ifndef QUILLMARK_HISTORY_HISTORY_QUERY_H_
#define QUILLMARK_HISTORY_HISTORY_QUERY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "history/history.h"

namespace quillmark::history {

// One stored entry, as qm_history holds it.
struct Entry {
  int64_t entry_id = 0;
  std::string changed_at = {};  // stored time (StoredTime), UTC
  int64_t user_id = 0;
  std::string user_name = {};
  std::string client = {};
  std::string page = {};
  std::string action = {};
  std::string object_kind = {};
  int64_t object_id = 0;
  std::string object_name = {};
  std::optional<std::string> before = {};
  std::optional<std::string> after = {};
  std::string note = {};
  std::optional<std::string> detail = {};
};

// Which entries; an unset field doesn't filter.
struct Filter {
  std::optional<std::string> account = {};  // the acting account's user_name, exactly
  std::optional<int64_t> user_id = {};      // the acting account's id
  std::optional<std::string> object_kind = {};
  std::optional<int64_t> object_id = {};
  std::optional<std::string> since = {};  // stored time, inclusive
  std::optional<std::string> until = {};  // stored time, exclusive
};

struct EntryPage {
  std::vector<Entry> entries;
  // The id of the last entry shown, when older entries match the filter:
  // what the next page continues after.
  std::optional<int64_t> next = {};
};

// At most `limit` entries matching `filter`, newest first (changed_at, then
// entry_id, both descending), starting after entry `after` when given (an
// id that no entry holds gives an empty page).
EntryPage ReadEntries(data::Connection& conn, const Filter& filter, size_t limit,
                      std::optional<int64_t> after = std::nullopt);

// Entries ForEachEntryPage reads a query at a time: the whole history never
// sits in memory at once.
inline constexpr size_t kEntryPageSize = 500;

// Hands `each`, page by page as they are read, the entries matching
// `filter` newest first, until `limit` of them have been handed (every one
// when nullopt). A page holds at most `page_size` entries and is never
// empty. A database from before the history has none to hand.
void ForEachEntryPage(data::Connection& conn, const Filter& filter, std::optional<size_t> limit,
                      const std::function<void(const std::vector<Entry>&)>& each,
                      size_t page_size = kEntryPageSize);

// One entry by id; nullopt when none.
std::optional<Entry> ReadEntry(data::Connection& conn, int64_t entry_id);

// Removes the entries stored before `stored_time` and records, in the same
// transaction, that it did (page "command", action "prune", detail with the
// time and the count). Returns how many it removed.
int64_t PruneBefore(data::Connection& conn, std::string_view stored_time, const Actor& actor);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_HISTORY_QUERY_H_
