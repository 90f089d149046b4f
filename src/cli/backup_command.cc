// quillmark backup and quillmark restore: a consistent copy of the site
// database taken while the site serves, and putting one into an empty
// database. SQLite copies through its online backup; PostgreSQL through
// pg_dump's custom format and pg_restore.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/pg_tools.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "data/driver.h"
#include "data/recordset.h"
#include "data/sqlite/sqlite_backup.h"
#include "quillmark/errors.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kBackup = "backup";
constexpr std::string_view kRestore = "restore";

struct CopyOptions {
  std::string db;
  std::string file;
  bool force = false;
};

CopyOptions ReadOptions(std::string_view command, std::string_view file_option,
                        const ParsedArgs& args) {
  if (!args.positional.empty()) {
    throw UsageError(command, "unexpected argument \"" + args.positional[0] + "\"");
  }
  CopyOptions options;
  options.db = DatabaseUrl(command, args);
  if (std::optional<std::string> path = data::SqliteFileOf(options.db); path && path->empty()) {
    throw UsageError(command, "--db sqlite: needs the database file's path");
  }
  std::optional<std::string> file = args.Option(file_option);
  if (!file || file->empty()) throw UsageError(command, std::string(file_option) + " needs a file");
  options.file = *file;
  options.force = args.Flag("--force");
  return options;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

[[noreturn]] void FailSystem(const std::string& what, int error) {
  throw Error(what + ": " + std::strerror(error));
}

// A new file beside `file` that the copy is written to, removed at scope
// end unless it was put in place. Only this user can read it, as a copy of
// password hashes should be.
class PartialFile {
 public:
  explicit PartialFile(const std::string& file) {
    std::string name = file + ".partial-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) FailSystem("could not make a file beside " + file, errno);
    ::close(fd);
    path_ = name;
  }
  ~PartialFile() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + "-journal").c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const std::string& path() const { return path_; }

  // Puts the file in place as `file`, replacing one there only when
  // `replace`, and makes the new name durable.
  void PlaceAs(const std::string& file, bool replace) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) FailSystem("could not write " + path_, errno);
    ::close(fd);
    int placed =
        replace ? ::rename(path_.c_str(), file.c_str())
                : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    // Some file systems can't rename without replacing; a link can't either.
    if (placed != 0 && errno == EINVAL && !replace) {
      placed = ::link(path_.c_str(), file.c_str());
      if (placed == 0) ::unlink(path_.c_str());
    }
    if (placed != 0) {
      if (errno == EEXIST) throw Error(file + " exists; give --force to replace it");
      FailSystem("could not put the copy in place as " + file, errno);
    }
    path_.clear();
    const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

 private:
  std::string path_;
};

// The first of the problems PRAGMA integrity_check finds in the file, or
// what stopped it reading the file at all; "" when the file is sound.
std::string IntegrityProblems(const std::string& file) {
  std::vector<std::string> problems;
  try {
    problems = data::SqliteIntegrityProblems(file);
  } catch (const DatabaseError& e) {
    return e.what();
  }
  std::string text;
  for (size_t i = 0; i < problems.size() && i < 3; ++i) text += (i ? "; " : "") + problems[i];
  return text;
}

void BackupSqlite(const std::string& source, const CopyOptions& options) {
  if (!Exists(source)) throw Error("there is no database file " + source);
  PartialFile partial(options.file);
  data::SqliteCopyDatabase(source, partial.path());
  if (const std::string problems = IntegrityProblems(partial.path()); !problems.empty()) {
    throw Error("the copy failed its integrity check (" + problems + "); nothing was written to " +
                options.file);
  }
  partial.PlaceAs(options.file, options.force);
}

void BackupPostgres(const CopyOptions& options) {
  data::Connection conn;
  conn.Open(options.db);
  const std::string pg_dump = FindPgTool("pg_dump", conn);
  PartialFile partial(options.file);
  const int status =
      RunPgTool(pg_dump, options.db, conn, {"--format=custom", "--file=" + partial.path()});
  if (status != 0) {
    throw Error("pg_dump failed (exit status " + std::to_string(status) +
                "); nothing was written to " + options.file);
  }
  partial.PlaceAs(options.file, options.force);
}

void RestoreSqlite(const std::string& target, const CopyOptions& options) {
  if (const std::string problems = IntegrityProblems(options.file); !problems.empty()) {
    throw Error(options.file + " failed its integrity check (" + problems +
                "); nothing was restored");
  }
  if (data::SqliteSchemaObjectCount(target) != 0) {
    throw Error("the database already holds tables; restore only into a new or empty database");
  }
  const bool existed = Exists(target);
  try {
    data::SqliteCopyDatabase(options.file, target);
  } catch (...) {
    if (!existed) ::unlink(target.c_str());
    throw;
  }
}

void RestorePostgres(const CopyOptions& options) {
  data::Connection conn;
  conn.Open(options.db);
  const std::string tables =
      conn.Query(
              "select count(*) from pg_catalog.pg_tables where schemaname not in "
              "('pg_catalog', 'information_schema')")
          .Field(0)
          .ToText();
  if (tables != "0") {
    throw Error("the database already holds tables; restore only into a new, empty database");
  }
  const std::string pg_restore = FindPgTool("pg_restore", conn);
  // One transaction: a restore that fails leaves the database empty.
  const int status =
      RunPgTool(pg_restore, options.db, conn,
                {"--no-owner", "--single-transaction", "--exit-on-error", "--", options.file});
  if (status != 0) {
    throw Error("pg_restore failed (exit status " + std::to_string(status) +
                "); nothing was restored");
  }
}

}  // namespace

int RunBackup(Args words) {
  ParsedArgs args = ParseArgs(kBackup, words, {"--db", "--to"}, {"--force"});
  if (args.help) return ShowUsage(kBackup);
  CopyOptions options = ReadOptions(kBackup, "--to", args);
  NoteConnectionSecrets(options.db);
  // Refused before any work; the copy is put in place without replacing a
  // file that appeared meanwhile.
  if (!options.force && Exists(options.file)) {
    throw Error(options.file + " exists; give --force to replace it");
  }
  if (std::optional<std::string> source = data::SqliteFileOf(options.db)) {
    BackupSqlite(*source, options);
  } else {
    BackupPostgres(options);
  }
  WriteAll(stdout, "Backed up the database to " + options.file + ".\n");
  Flush(stdout);
  return 0;
}

int RunRestore(Args words) {
  ParsedArgs args = ParseArgs(kRestore, words, {"--db", "--from"});
  if (args.help) return ShowUsage(kRestore);
  CopyOptions options = ReadOptions(kRestore, "--from", args);
  NoteConnectionSecrets(options.db);
  if (::access(options.file.c_str(), R_OK) != 0) {
    FailSystem("can't read " + options.file, errno);
  }
  if (std::optional<std::string> target = data::SqliteFileOf(options.db)) {
    RestoreSqlite(*target, options);
  } else {
    RestorePostgres(options);
  }
  WriteAll(stdout, "Restored " + options.file + " into the database.\n");
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
