#include "data/schema.h"

#include <array>
#include <string>
#include <string_view>

#include "data/postgres/postgres_schema.h"
#include "data/recordset.h"
#include "quillmark/errors.h"

namespace quillmark::data {

namespace {

constexpr std::array<std::string_view, 4> kSiteTables = {"jwclass", "article",
                                                         "branch", "ywusers"};

// STRICT makes SQLite refuse a value its column cannot hold instead of
// storing it anyway, which keeps a wrong write from passing unnoticed.
constexpr std::string_view kSqliteSchema[] = {
    // Category ids are never handed out twice (AUTOINCREMENT): a new category
    // must not take the id of a deleted one, whose children and stale parent
    // choices still name it.
    "CREATE TABLE jwclass ("
    " class_id INTEGER PRIMARY KEY AUTOINCREMENT,"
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

bool IsPostgres(Connection& conn) { return conn.driver().Engine() == "postgresql"; }

bool HasTable(Connection& conn, std::string_view table) {
  Recordset rs = conn.Query(
      IsPostgres(conn)
          ? kPostgresHasTable
          : "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE",
      {Value(table)});
  return !rs.Eof();
}

std::string JoinNames(const std::string& a, std::string_view b) {
  return a.empty() ? std::string(b) : a + ", " + std::string(b);
}

}  // namespace

SchemaResult CreateSiteSchema(Connection& conn) {
  // Looking and creating under one write lock: two processes setting up the
  // same database cannot both decide the tables are missing.
  Transaction tx(conn, TransactionKind::kImmediate);
  if (IsPostgres(conn)) conn.Execute(kPostgresSchemaLock);
  std::string present;
  std::string missing;
  for (std::string_view table : kSiteTables) {
    if (HasTable(conn, table)) {
      present = JoinNames(present, table);
    } else {
      missing = JoinNames(missing, table);
    }
  }
  if (missing.empty()) return SchemaResult::kAlreadyPresent;
  if (!present.empty()) {
    throw DatabaseError("the site database is incomplete: it has " + present +
                            " but lacks " + missing,
                        "");
  }
  const std::span<const std::string_view> statements =
      IsPostgres(conn) ? PostgresSiteSchema() : std::span<const std::string_view>(kSqliteSchema);
  for (std::string_view statement : statements) conn.Execute(statement);
  tx.Commit();
  return SchemaResult::kCreated;
}

}  // namespace quillmark::data
