#include "data/migrations/migration.h"

namespace quillmark::data {

namespace {

// Sessions by the hash of their id; the index serves the sweep of old ones.
constexpr std::string_view kSqliteSessions[] = {
    "CREATE TABLE qm_sessions ("
    "id_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created_at INTEGER NOT NULL, "
    "last_seen INTEGER NOT NULL) STRICT",
    "CREATE INDEX qm_sessions_last_seen ON qm_sessions (last_seen)",
};
constexpr std::string_view kPostgresSessions[] = {
    "CREATE TABLE qm_sessions ("
    "id_hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL, created_at BIGINT NOT NULL, "
    "last_seen BIGINT NOT NULL)",
    "CREATE INDEX qm_sessions_last_seen ON qm_sessions (last_seen)",
};

// Failed sign-ins counted per name and per address.
constexpr std::string_view kSqliteSigninFailures[] = {
    "CREATE TABLE qm_signin_failures ("
    "id TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_failure INTEGER NOT NULL) STRICT",
};
constexpr std::string_view kPostgresSigninFailures[] = {
    "CREATE TABLE qm_signin_failures ("
    "id TEXT PRIMARY KEY, failures BIGINT NOT NULL, last_failure BIGINT NOT NULL)",
};

// What a session's next page shows once: the messages of the change that
// sent it there. A table of its own, so an older session table serves
// unchanged.
constexpr std::string_view kSqliteNotices[] = {
    "CREATE TABLE qm_session_notices (id_hash TEXT PRIMARY KEY, notices TEXT NOT NULL) STRICT",
};
constexpr std::string_view kPostgresNotices[] = {
    "CREATE TABLE qm_session_notices (id_hash TEXT PRIMARY KEY, notices TEXT NOT NULL)",
};

// password_tag fingerprints the account's stored password hash as the
// session knew it: a session outlives no password change but its own. The
// sessions of an older table take the password as it is at their next
// request.
constexpr std::string_view kPasswordTag[] = {
    "ALTER TABLE qm_sessions ADD COLUMN password_tag TEXT",
};

// Each account's name as compared for look-alikes (compatibility normalised
// and case folded). Not unique: names stored before the rule may already
// collide. The keys themselves are the accounts' business, filled after.
constexpr std::string_view kSqliteAccountNames[] = {
    "CREATE TABLE qm_account_names (user_id INTEGER PRIMARY KEY, name_key TEXT NOT NULL) STRICT",
    "CREATE INDEX qm_account_names_key ON qm_account_names (name_key)",
};
constexpr std::string_view kPostgresAccountNames[] = {
    "CREATE TABLE qm_account_names (user_id BIGINT PRIMARY KEY, name_key TEXT NOT NULL)",
    "CREATE INDEX qm_account_names_key ON qm_account_names (name_key)",
};

// Entry ids are never handed out twice, even after old entries are pruned,
// so a page of entries can be continued from the last id it showed. Times
// are text in UTC that sorts as time does. One object's entries, one
// account's, and everything by time: each in the order pages read them.
constexpr std::string_view kSqliteHistory[] = {
    "CREATE TABLE qm_history ("
    "entry_id INTEGER PRIMARY KEY AUTOINCREMENT, changed_at TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, user_name TEXT NOT NULL, client TEXT NOT NULL, "
    "page TEXT NOT NULL, action TEXT NOT NULL, object_kind TEXT NOT NULL, "
    "object_id INTEGER NOT NULL, object_name TEXT NOT NULL, before_fields TEXT, "
    "after_fields TEXT, note TEXT NOT NULL, detail TEXT) STRICT",
    "CREATE INDEX qm_history_object ON qm_history (object_kind, object_id, changed_at, entry_id)",
    "CREATE INDEX qm_history_account ON qm_history (user_id, changed_at, entry_id)",
    "CREATE INDEX qm_history_time ON qm_history (changed_at, entry_id)",
};
constexpr std::string_view kPostgresHistory[] = {
    "CREATE TABLE qm_history ("
    "entry_id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, changed_at TEXT NOT NULL, "
    "user_id BIGINT NOT NULL, user_name TEXT NOT NULL, client TEXT NOT NULL, "
    "page TEXT NOT NULL, action TEXT NOT NULL, object_kind TEXT NOT NULL, "
    "object_id BIGINT NOT NULL, object_name TEXT NOT NULL, before_fields TEXT, "
    "after_fields TEXT, note TEXT NOT NULL, detail TEXT)",
    "CREATE INDEX qm_history_object ON qm_history (object_kind, object_id, changed_at, entry_id)",
    "CREATE INDEX qm_history_account ON qm_history (user_id, changed_at, entry_id)",
    "CREATE INDEX qm_history_time ON qm_history (changed_at, entry_id)",
};

// One kind's entries and those of an account by the name it had, which
// outlives the account: the filters read one page instead of walking by time.
constexpr std::string_view kHistoryFilters[] = {
    "CREATE INDEX qm_history_kind ON qm_history (object_kind, changed_at, entry_id)",
    "CREATE INDEX qm_history_account_name ON qm_history (user_name, changed_at, entry_id)",
};

// Counters that only go up, by name. "branch_id" is the highest department
// id ever given, so a removed department's id is never given again; it
// starts from the ids the departments and their history name, within the
// range new departments get (1 to 32767).
constexpr std::string_view kSqliteCounters[] = {
    "CREATE TABLE qm_counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL) STRICT",
    "INSERT INTO qm_counters (name, value) SELECT 'branch_id', max("
    "coalesce((SELECT max(branch_id) FROM branch WHERE branch_id <= 32767), 0), "
    "coalesce((SELECT max(object_id) FROM qm_history"
    " WHERE object_kind = 'department' AND object_id <= 32767), 0))",
};
constexpr std::string_view kPostgresCounters[] = {
    "CREATE TABLE qm_counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL)",
    "INSERT INTO qm_counters (name, value) SELECT 'branch_id', greatest("
    "coalesce((SELECT max(branch_id) FROM branch WHERE branch_id <= 32767), 0), "
    "coalesce((SELECT max(object_id) FROM qm_history"
    " WHERE object_kind = 'department' AND object_id <= 32767), 0))",
};

bool HoldsSessions(Driver& driver) { return driver.HasTable("qm_sessions"); }

bool HoldsSigninFailures(Driver& driver) { return driver.HasTable("qm_signin_failures"); }

bool HoldsNotices(Driver& driver) { return driver.HasTable("qm_session_notices"); }

bool HoldsPasswordTag(Driver& driver) { return driver.HasColumn("qm_sessions", "password_tag"); }

bool HoldsAccountNames(Driver& driver) { return driver.HasTable("qm_account_names"); }

bool HoldsHistory(Driver& driver) { return driver.HasTable("qm_history"); }

bool HoldsCounters(Driver& driver) { return driver.HasTable("qm_counters"); }

bool HoldsHistoryFilters(Driver& driver) {
  return driver.HasIndex("qm_history_kind") && driver.HasIndex("qm_history_account_name");
}

constexpr Migration kHostMigrations[] = {
    {2, "sessions", kSqliteSessions, kPostgresSessions, HoldsSessions},
    {3, "sign-in failures", kSqliteSigninFailures, kPostgresSigninFailures, HoldsSigninFailures},
    {4, "session notices", kSqliteNotices, kPostgresNotices, HoldsNotices},
    {5, "session password tags", kPasswordTag, kPasswordTag, HoldsPasswordTag},
    {6, "account name keys", kSqliteAccountNames, kPostgresAccountNames, HoldsAccountNames},
    {7, "history", kSqliteHistory, kPostgresHistory, HoldsHistory},
    {8, "history by kind and by account name", kHistoryFilters, kHistoryFilters,
     HoldsHistoryFilters},
    {9, "department id mark", kSqliteCounters, kPostgresCounters, HoldsCounters},
};

}  // namespace

std::span<const Migration> HostMigrations() { return kHostMigrations; }

}  // namespace quillmark::data
