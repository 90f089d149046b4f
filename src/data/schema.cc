#include "data/schema.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/migrations/migration.h"
#include "data/recordset.h"
#include "data/sql_values.h"
#include "quillmark/errors.h"

namespace quillmark::data {

namespace {

// The lock set-up transactions share: any fixed key no other user of the
// database takes ("QMSCHEMA").
constexpr int64_t kSchemaLock = 0x51'4D'53'43'48'45'4D'41;

constexpr std::string_view kVersionTable = "qm_schema_versions";
constexpr std::string_view kSqliteVersionTable =
    "CREATE TABLE qm_schema_versions (version INTEGER PRIMARY KEY, name TEXT NOT NULL) STRICT";
constexpr std::string_view kPostgresVersionTable =
    "CREATE TABLE qm_schema_versions (version integer PRIMARY KEY, name text NOT NULL)";

// Whether a database without the site tables gets them.
enum class MissingSite { kCreate, kLeave };
// Whether the steps run in transactions of their own or join the caller's.
enum class Steps { kOwnTransactions, kCallersTransaction };
enum class Outcome { kNoSite, kSiteCreated, kSiteKept };

const std::vector<Migration>& AllMigrations() {
  static const std::vector<Migration> all = [] {
    std::vector<Migration> list = {SiteTablesMigration()};
    for (const Migration& step : HostMigrations()) list.push_back(step);
    return list;
  }();
  return all;
}

std::string JoinNames(const std::string& a, std::string_view b) {
  return a.empty() ? std::string(b) : a + ", " + std::string(b);
}

// True when the database holds all four site tables, false when none.
bool HasSiteTables(Driver& driver) {
  std::string present;
  std::string missing;
  for (std::string_view table : SiteTableNames()) {
    if (driver.HasTable(table)) {
      present = JoinNames(present, table);
    } else {
      missing = JoinNames(missing, table);
    }
  }
  if (!present.empty() && !missing.empty()) {
    throw DatabaseError(
        "the site database is incomplete: it has " + present + " but lacks " + missing, "");
  }
  return missing.empty();
}

void Record(Connection& conn, const Migration& step) {
  conn.Execute("insert into qm_schema_versions (version, name) values (?, ?)",
               {Value(int64_t{step.version}), Value(step.name)});
}

// A database from before versions were recorded: what it holds, read once.
void RecordHeldSteps(Connection& conn) {
  Driver& driver = conn.driver();
  conn.Execute(EngineOf(driver) == Engine::kSqlite ? kSqliteVersionTable : kPostgresVersionTable);
  for (const Migration& step : AllMigrations()) {
    if (step.held(driver)) Record(conn, step);
  }
}

std::vector<int> RecordedVersions(Connection& conn) {
  std::vector<int> versions;
  for (Recordset rs = conn.Query("select version from qm_schema_versions order by version");
       !rs.Eof(); rs.MoveNext()) {
    versions.push_back(static_cast<int>(ToInt64(rs.Field(0))));
  }
  return versions;
}

bool IsRecorded(Connection& conn, int version) {
  return QueryInteger(conn, "select count(*) from qm_schema_versions where version = ?",
                      {Value(int64_t{version})})
             .value_or(0) > 0;
}

// Runs `body` under the schema lock: in a write transaction of its own that
// commits when it returns, or in the caller's.
template <typename Body>
auto Locked(Connection& conn, Steps steps, Body body) {
  if (steps == Steps::kCallersTransaction) {
    conn.driver().LockUntilTransactionEnds(kSchemaLock);
    return body();
  }
  Transaction tx(conn, TransactionKind::kImmediate);
  conn.driver().LockUntilTransactionEnds(kSchemaLock);
  auto result = body();
  tx.Commit();
  return result;
}

Outcome Migrate(Connection& conn, int target, MissingSite missing, Steps steps) {
  std::vector<int> held;
  const bool site = Locked(conn, steps, [&] {
    Driver& driver = conn.driver();
    if (!driver.HasTable(kVersionTable)) {
      // Looking and recording under the lock: two processes setting up the
      // same database cannot both decide what it lacks.
      if (!HasSiteTables(driver) && missing == MissingSite::kLeave) return false;
      RecordHeldSteps(conn);
    }
    held = RecordedVersions(conn);
    if (!held.empty() && held.back() > LatestSchemaVersion()) {
      throw DatabaseError("the site database is at schema version " + std::to_string(held.back()) +
                              "; this quillmark knows up to " +
                              std::to_string(LatestSchemaVersion()),
                          "");
    }
    return missing == MissingSite::kCreate || std::find(held.begin(), held.end(), 1) != held.end();
  });
  if (!site) return Outcome::kNoSite;
  Outcome outcome = Outcome::kSiteKept;
  const Engine engine = EngineOf(conn.driver());
  for (const Migration& step : AllMigrations()) {
    if (step.version > target || std::find(held.begin(), held.end(), step.version) != held.end()) {
      continue;
    }
    Locked(conn, steps, [&] {
      // Another process may have applied it since the versions were read.
      if (IsRecorded(conn, step.version)) return false;
      for (std::string_view statement : step.Statements(engine)) conn.Execute(statement);
      Record(conn, step);
      if (step.version == SiteTablesMigration().version) outcome = Outcome::kSiteCreated;
      return true;
    });
  }
  return outcome;
}

}  // namespace

Engine EngineOf(const Driver& driver) {
  return driver.Engine() == "sqlite" ? Engine::kSqlite : Engine::kPostgres;
}

int LatestSchemaVersion() { return AllMigrations().back().version; }

SchemaResult CreateSiteSchema(Connection& conn) {
  const Outcome outcome =
      Migrate(conn, SiteTablesMigration().version, MissingSite::kCreate, Steps::kOwnTransactions);
  return outcome == Outcome::kSiteCreated ? SchemaResult::kCreated : SchemaResult::kAlreadyPresent;
}

bool UpdateSchema(Connection& conn) {
  return Migrate(conn, LatestSchemaVersion(), MissingSite::kLeave, Steps::kOwnTransactions) !=
         Outcome::kNoSite;
}

bool UpdateSchemaInTransaction(Connection& conn) {
  return Migrate(conn, LatestSchemaVersion(), MissingSite::kLeave, Steps::kCallersTransaction) !=
         Outcome::kNoSite;
}

int RecordedSchemaVersion(Connection& conn) {
  if (!conn.driver().HasTable(kVersionTable)) return 0;
  return static_cast<int>(
      QueryInteger(conn, "select max(version) from qm_schema_versions").value_or(0));
}

}  // namespace quillmark::data
