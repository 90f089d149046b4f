/*
 * Exports the site's tables as CSV files, one after another, inside a single transaction.
 * ExportSite makes the folder, opens the transaction and calls ExportTable for each table; that
 * gathers the table's whole text in memory, with FieldOf turning values into fields, and hands it
 * to WriteWhole. Files written before a later table fails stay in the folder.
 */
#include "tools/site_export.h"

#include <charconv>
#include <fstream>
#include <memory>
#include <utility>

#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "tools/csv.h"
#include "tools/site_tables.h"

namespace quillmark::tools {
namespace {

namespace fs = std::filesystem;

CsvField FieldOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kEmpty:
    case Value::Kind::kNull:
      return std::nullopt;
    case Value::Kind::kBoolean:
      return std::string(value.boolean() ? "1" : "0");
    case Value::Kind::kDouble: {
      char buf[64];
      // Gives the shortest text that reads back as the same double, whatever the locale: 0.1
      // becomes "0.1".
      const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value.dbl());
      return std::string(buf, error == std::errc() ? end : buf);
    }
    default:
      return value.ToText();
  }
}

void WriteWhole(const fs::path& path, const std::string& text) {
  fs::path part = path;
  part += ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    // Tested after close(), which flushes: the stream keeps its error state, so this one check
    // covers opening, writing and closing.
    if (!file) throw Error("cannot write " + part.string());
  }
  std::error_code error;
  fs::rename(part, path, error);
  if (error) throw Error("cannot write " + path.string() + ": " + error.message());
}

ExportedTable ExportTable(data::Connection& conn, const SiteTable& site_table, const fs::path& dir) {
  std::unique_ptr<data::Statement> rows = conn.driver().Prepare(
      "select * from " + std::string(site_table.name) + " order by " + std::string(site_table.key), {});
  std::vector<int> kept;
  std::vector<CsvField> fields;
  const std::vector<data::ColumnInfo>& columns = rows->Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    // `kept` holds positions in the query's row, which part from the CSV positions here: id,
    // user_password, user_name gives 0 and 2.
    if (EqualsIgnoreCase(columns[i].name, "user_password")) continue;
    kept.push_back(static_cast<int>(i));
    fields.emplace_back(columns[i].name);
  }
  std::string text;
  AppendCsvRecord(text, fields);
  ExportedTable result{std::string(site_table.name)};
  while (rows->Step()) {
    fields.clear();
    for (int i : kept) fields.push_back(FieldOf(rows->Column(i)));
    AppendCsvRecord(text, fields);
    ++result.rows;
  }
  WriteWhole(dir / (std::string(site_table.name) + ".csv"), text);
  return result;
}

}  // namespace

std::vector<ExportedTable> ExportSite(data::Connection& conn, const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw Error("cannot make the folder " + dir.string() + ": " + error.message());
  // One snapshot for the four tables, so what is written fits together.
  data::Transaction transaction(conn, data::TransactionKind::kDeferred);
  // PostgreSQL's default level takes a new snapshot for each statement. This must run before the
  // transaction's first query.
  if (conn.driver().Engine() == "postgresql") {
    conn.Execute("set transaction isolation level repeatable read, read only");
  }
  std::vector<ExportedTable> tables;
  for (const SiteTable& site_table : kSiteTables) tables.push_back(ExportTable(conn, site_table, dir));
  transaction.Commit();
  return tables;
}

}  // namespace quillmark::tools
