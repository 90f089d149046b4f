// The import's report for a person (ImportReportText in site_import.h).
#include <string>

#include "runtime/escape_controls.h"
#include "runtime/message_text.h"
#include "tools/site_import.h"

namespace quillmark::tools {
namespace {

// Source text for a person: controls escaped, then cut to a readable length.
std::string Shown(std::string_view text) { return ShowValue(EscapeControls(text)); }

std::string Where(const std::string& table, int64_t row, int64_t line) {
  std::string out = table + " row " + std::to_string(row);
  if (line > 0) out += " (line " + std::to_string(line) + ")";
  return out;
}

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& column : columns) {
    if (!out.empty()) out += ", ";
    out += "\"" + Shown(column) + "\"";
  }
  return out;
}

}  // namespace

std::string ImportReportText(const ImportReport& report) {
  std::string out = "Imported from " + report.source_kind + ":\n";
  for (const TableResult& table : report.tables) {
    out += "  " + table.table + ": ";
    if (!table.present) {
      out += "not in the source\n";
      continue;
    }
    out += std::to_string(table.imported) + " of " + std::to_string(table.read) + " rows\n";
    if (!table.extra_columns.empty()) {
      out += "    columns the site lacks, " +
             std::string(report.columns_added ? "added as text: "
                                              : "skipped (--add-columns adds them): ") +
             ColumnList(table.extra_columns) + "\n";
    }
  }
  if (!report.refused.empty()) {
    out += "Refused rows (" + std::to_string(report.refused.size()) + "):\n";
    for (const RefusedRow& row : report.refused) {
      out += "  " + Where(row.table, row.row, row.line);
      if (!row.column.empty()) out += ", column " + Shown(row.column);
      out += ": " + Shown(row.reason) + "\n";
    }
  }
  if (!report.name_notes.empty()) {
    out += "Names kept as stored, though the pages would refuse them (" +
           std::to_string(report.name_notes.size()) + "):\n";
    for (const RefusedRow& row : report.name_notes) {
      out += "  " + Where(row.table, row.row, row.line) + ", column " + row.column + ": " +
             row.reason + "\n";
    }
  }
  if (!report.skipped_accounts.empty()) {
    out += "Accounts left out, since the site's own accounts hold their id or name (" +
           std::to_string(report.skipped_accounts.size()) + "):\n";
    for (const SkippedAccount& account : report.skipped_accounts) {
      out += "  " + Where("ywusers", account.row, 0) + ": account " + std::to_string(account.id) +
             " \"" + Shown(account.name) + "\": " + account.reason + "\n";
    }
  }
  if (report.accounts_without_password > 0) {
    const int64_t n = report.accounts_without_password;
    out += std::to_string(n) + (n == 1 ? " imported account has" : " imported accounts have") +
           " no password (an export never holds one) and can't sign in until an administrator"
           " sets a new one on the administrators' page, /admin.\n";
  }
  if (report.dry_run) out += "Dry run: nothing was stored.\n";
  return out;
}

}  // namespace quillmark::tools
