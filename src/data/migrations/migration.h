// One step of the site database's schema: its version, the statements that
// make it on each engine, and how to tell that a database from before
// versions were recorded holds it already. The steps, oldest first, are what
// data/schema.h applies; a later change to the schema is one more step at
// the end, never an edit of one a database may hold.
#ifndef QUILLMARK_DATA_MIGRATIONS_MIGRATION_H_
#define QUILLMARK_DATA_MIGRATIONS_MIGRATION_H_

#include <span>
#include <string_view>

#include "data/driver.h"

namespace quillmark::data {

enum class Engine { kSqlite, kPostgres };

// The engine a driver speaks.
Engine EngineOf(const Driver& driver);

struct Migration {
  int version = 0;
  // What the step adds, as the version table keeps it for a person.
  std::string_view name;
  std::span<const std::string_view> sqlite;
  std::span<const std::string_view> postgres;
  // True when the database already holds what the step makes; asked only of
  // a database from before versions were recorded, through the catalogue.
  bool (*held)(Driver& driver) = nullptr;

  std::span<const std::string_view> Statements(Engine engine) const {
    return engine == Engine::kSqlite ? sqlite : postgres;
  }
};

// The names of the four site tables, in the order they are created.
std::span<const std::string_view> SiteTableNames();

// Version 1: the site tables.
const Migration& SiteTablesMigration();

// The host's tables (sessions, sign-in failures, name keys), the history
// and the counters, from version 2 on, oldest first.
std::span<const Migration> HostMigrations();

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_MIGRATIONS_MIGRATION_H_
