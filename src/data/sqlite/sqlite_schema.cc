#include "data/sqlite/sqlite_schema.h"

namespace quillmark::data {

namespace {

// STRICT makes SQLite refuse a value its column cannot hold instead of
// storing it anyway, which keeps a wrong write from passing unnoticed.
constexpr std::string_view kSiteTables[] = {
    // Category ids are never handed out twice (AUTOINCREMENT): a new category
    // must not take the id of a deleted one, whose children and stale parent
    // choices still name it. They stay within what the pages address (0 only
    // in imported rows).
    "CREATE TABLE jwclass ("
    " class_id INTEGER PRIMARY KEY AUTOINCREMENT CHECK (class_id BETWEEN 0 AND 32767),"
    " class_name TEXT NOT NULL,"
    " class_order INTEGER NOT NULL,"
    " isshow INTEGER NOT NULL CHECK (isshow IN (0, 1)),"
    " canadd INTEGER CHECK (canadd IN (0, 1)),"
    " branch_id INTEGER NOT NULL,"
    " parent_id INTEGER NOT NULL DEFAULT 0,"
    " class_path TEXT,"
    " class_child TEXT"
    ") STRICT",
    // The tree is read by parent.
    "CREATE INDEX jwclass_parent_id ON jwclass (parent_id)",
    "CREATE TABLE article ("
    " article_id INTEGER PRIMARY KEY,"
    " class_id INTEGER NOT NULL DEFAULT 0,"
    " title TEXT"
    ") STRICT",
    // Deleting a category moves its articles, found by class_id.
    "CREATE INDEX article_class_id ON article (class_id)",
    "CREATE TABLE branch ("
    " branch_id INTEGER PRIMARY KEY,"
    " branch_name TEXT,"
    " branch_order INTEGER"
    ") STRICT",
    // Account ids are never handed out twice (AUTOINCREMENT), so a session
    // kept for a deleted account can't pass to a later one; and they stay
    // within the 16-bit range every page addresses them in.
    "CREATE TABLE ywusers ("
    " user_id INTEGER PRIMARY KEY AUTOINCREMENT CHECK (user_id BETWEEN 1 AND 32767),"
    " user_name TEXT,"
    " user_password TEXT,"
    " user_power INTEGER,"
    " user_branch INTEGER,"
    " user_order INTEGER,"
    " true_name TEXT,"
    " email TEXT,"
    " ophone TEXT,"
    " mphone TEXT,"
    " fphone TEXT,"
    " QQ TEXT,"
    " MSN TEXT"
    ") STRICT",
    // Sign-in finds accounts by name, and the pages keep names unique; the
    // index holds to that when two requests create the same name at once.
    "CREATE UNIQUE INDEX ywusers_user_name ON ywusers (user_name)",
    // The administrator list pages through every account in this order.
    "CREATE INDEX ywusers_list_order ON ywusers (user_order DESC, user_branch, user_id)",
};

// Each creates only what is missing, so the host may run them at every start.
constexpr std::string_view kHostTables[] = {
    // Sessions by the hash of their id; the index serves the sweep of old ones.
    // password_tag fingerprints the account's stored password hash as the
    // session knew it: a session outlives no password change but its own.
    "CREATE TABLE IF NOT EXISTS qm_sessions ("
    "id_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created_at INTEGER NOT NULL, "
    "last_seen INTEGER NOT NULL, password_tag TEXT) STRICT",
    "CREATE INDEX IF NOT EXISTS qm_sessions_last_seen ON qm_sessions (last_seen)",
    // What a session's next page shows once: the messages of the change
    // that sent it there. A table of its own, so an older session table
    // serves unchanged.
    "CREATE TABLE IF NOT EXISTS qm_session_notices ("
    "id_hash TEXT PRIMARY KEY, notices TEXT NOT NULL) STRICT",
    // Each account's name as compared for look-alikes (compatibility
    // normalised and case folded). Not unique: names stored before the rule
    // may already collide.
    "CREATE TABLE IF NOT EXISTS qm_account_names ("
    "user_id INTEGER PRIMARY KEY, name_key TEXT NOT NULL) STRICT",
    "CREATE INDEX IF NOT EXISTS qm_account_names_key ON qm_account_names (name_key)",
    // Failed sign-ins counted per name and per address.
    "CREATE TABLE IF NOT EXISTS qm_signin_failures ("
    "id TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_failure INTEGER NOT NULL) STRICT",
};

}  // namespace

const std::string_view kSqliteHasTable =
    "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE";

const TableStatements kSqliteTables = {kSiteTables, kHostTables};

}  // namespace quillmark::data
