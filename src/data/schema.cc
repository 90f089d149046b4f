#include "data/schema.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillmark/errors.h"

namespace quillmark::data {

namespace {

constexpr std::array<std::string_view, 4> kSiteTables = {"jwclass", "article",
                                                         "branch", "ywusers"};

// The lock set-up transactions share: any fixed key no other user of the
// database takes ("QMSCHEMA").
constexpr int64_t kSchemaLock = 0x51'4D'53'43'48'45'4D'41;

std::string JoinNames(const std::string& a, std::string_view b) {
  return a.empty() ? std::string(b) : a + ", " + std::string(b);
}

}  // namespace

SchemaResult CreateSiteSchema(Connection& conn) {
  // Looking and creating under one write lock: two processes setting up the
  // same database cannot both decide the tables are missing.
  Transaction tx(conn, TransactionKind::kImmediate);
  Driver& driver = conn.driver();
  driver.LockUntilTransactionEnds(kSchemaLock);
  std::string present;
  std::string missing;
  for (std::string_view table : kSiteTables) {
    if (driver.HasTable(table)) {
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
  for (std::string_view statement : driver.CreateStatements().site) {
    conn.Execute(statement);
  }
  tx.Commit();
  return SchemaResult::kCreated;
}

}  // namespace quillmark::data
