// Loading a whole site (jwclass, article, branch, ywusers) from another
// database or from CSV files into this one, keeping every id, in one
// transaction with one history entry; then the category paths are rebuilt
// and the accounts' look-alike name keys filled, as the pages keep them.
#ifndef QUILLMARK_TOOLS_SITE_IMPORT_H_
#define QUILLMARK_TOOLS_SITE_IMPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "quillmark/errors.h"

namespace quillmark::tools {

struct ImportOptions {
  // A folder of CSV files, "sqlite:PATH" or a file's path, or a PostgreSQL
  // URL (see OpenImportSource).
  std::string source = {};
  std::string encoding = {};  // of the CSV files; empty: UTF-8
  bool add_columns = false;   // add the columns the site lacks, as text
  bool merge = false;         // into a site that holds categories, departments or articles
  bool dry_run = false;       // do everything, then roll it back
};

// A row the import left out, with where it stands in the source.
struct RefusedRow {
  std::string table;
  int64_t row = 0;     // from 1, among the table's rows
  int64_t line = 0;    // a CSV file's line; 0 for a database
  std::string column;  // empty when no one column is to blame
  std::string reason;
};

// An account left out because the site's own accounts (made by `init
// --admin`) hold its id or its name.
struct SkippedAccount {
  int64_t row = 0;
  int64_t id = 0;
  std::string name;
  std::string reason;
};

struct TableResult {
  std::string table;
  bool present = false;  // the source has the table
  int64_t read = 0;      // rows the source gave
  int64_t imported = 0;
  // Source columns the site's table lacks: skipped, or added as text.
  std::vector<std::string> extra_columns;
};

struct ImportReport {
  std::string source_kind;          // "csv", "sqlite" or "postgresql"
  std::vector<TableResult> tables;  // branch, jwclass, ywusers, article
  bool columns_added = false;
  std::vector<RefusedRow> refused;
  std::vector<SkippedAccount> skipped_accounts;
  // Departments and categories imported with a name their rule refuses
  // (blank, control characters, too long): kept, each named for a person.
  std::vector<RefusedRow> name_notes;
  int64_t accounts_without_password = 0;
  bool dry_run = false;
};

// The site can't take the import: it isn't empty (and --merge wasn't
// given), or with --merge some imported ids are taken. Nothing changed.
class ImportRefused : public Error {
 public:
  using Error::Error;
};

// Imports into the site at `url` (its tables are created when it has
// none), under the category writers' lock, in one write transaction that
// also writes the history entry (page "command", action "import", kind
// "site") under `actor`. Rows that can't be stored are refused one by one
// and the rest is kept; ids are stored as the source has them, every other
// value converted as the pages' own writes convert it. Passwords are kept
// as they are. On PostgreSQL the id sequences are moved past the imported
// ids. Throws ImportRefused, Error for a source that can't be read, and
// DatabaseError; nothing is stored then. The import opens connections of
// its own: a driver remembers a table's columns once it has read from it,
// and would not see the ones the import adds.
ImportReport ImportSite(std::string_view url, const ImportOptions& options,
                        const history::Actor& actor);

// The report for a person: per table the rows read and imported and the
// columns left out or added, then every refused row and skipped account,
// and what to do about accounts without a password.
std::string ImportReportText(const ImportReport& report);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_SITE_IMPORT_H_
