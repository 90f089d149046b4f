// What the backup's tests share, through the tools and through the command:
// whether PostgreSQL's programs are there, an empty database to restore
// into, and a database's tables and rows to compare.
#ifndef QUILLMARK_TESTS_TOOLS_BACKUP_FIXTURE_H_
#define QUILLMARK_TESTS_TOOLS_BACKUP_FIXTURE_H_

#include <string>
#include <vector>

#include "data/connection.h"
#include "data/recordset.h"
#include "testing/test_support.h"
#include "tools/child_process.h"

namespace quillmark::testing {

// What the pg. runs need beyond the server.
inline bool HasPgTools() { return tools::FindOnPath("pg_dump") && tools::FindOnPath("pg_restore"); }

// A second, empty database on the run's engine.
inline ScratchDatabase EmptyDatabase() {
  return ScratchDatabase(TestingOnPostgres() ? PostgresServerUrl() : "", "qm_restore_");
}

// The tables of a database, by name.
inline std::vector<std::string> Tables(data::Connection& conn) {
  const bool pg = conn.driver().Engine() == "postgresql";
  data::Recordset rs = conn.Query(
      pg ? "select tablename from pg_catalog.pg_tables where schemaname = 'public' order by 1"
         : "select name from sqlite_schema where type = 'table' and name not like 'sqlite_%' "
           "order by 1");
  std::vector<std::string> names;
  for (; !rs.Eof(); rs.MoveNext()) names.push_back(rs.Field(0).ToText());
  return names;
}

// Every row of `table` as one line of its fields, in the order of its
// columns.
inline std::vector<std::string> Rows(data::Connection& conn, const std::string& table) {
  data::Recordset rs = conn.Query("select * from " + table + " order by 1");
  std::vector<std::string> rows;
  for (; !rs.Eof(); rs.MoveNext()) {
    std::string line;
    for (int i = 0; i < rs.FieldCount(); ++i) {
      const Value& field = rs.Field(i);
      line += (field.IsNull() ? "<null>" : field.ToText()) + "|";
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_TOOLS_BACKUP_FIXTURE_H_
