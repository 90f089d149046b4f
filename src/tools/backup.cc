#include "tools/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/driver.h"
#include "data/recordset.h"
#include "data/sqlite/sqlite_backup.h"
#include "quillmark/errors.h"
#include "tools/pg_tools.h"

namespace quillmark::tools {
namespace {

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

void BackupSqlite(const std::string& source, const std::string& file, bool replace) {
  if (!Exists(source)) throw Error("there is no database file " + source);
  PartialFile partial(file);
  data::SqliteCopyDatabase(source, partial.path());
  if (const std::string problems = IntegrityProblems(partial.path()); !problems.empty()) {
    throw Error("the copy failed its integrity check (" + problems + "); nothing was written to " +
                file);
  }
  partial.PlaceAs(file, replace);
}

void BackupPostgres(const std::string& db, const std::string& file, bool replace) {
  data::Connection conn;
  conn.Open(db);
  const std::string pg_dump = FindPgTool("pg_dump", conn);
  PartialFile partial(file);
  const int status = RunPgTool(pg_dump, db, conn, {"--format=custom", "--file=" + partial.path()});
  if (status != 0) {
    throw Error("pg_dump failed (exit status " + std::to_string(status) +
                "); nothing was written to " + file);
  }
  partial.PlaceAs(file, replace);
}

void RestoreSqlite(const std::string& target, const std::string& file) {
  if (const std::string problems = IntegrityProblems(file); !problems.empty()) {
    throw Error(file + " failed its integrity check (" + problems + "); nothing was restored");
  }
  if (data::SqliteSchemaObjectCount(target) != 0) {
    throw Error("the database already holds tables; restore only into a new or empty database");
  }
  const bool existed = Exists(target);
  try {
    data::SqliteCopyDatabase(file, target);
  } catch (...) {
    if (!existed) ::unlink(target.c_str());
    throw;
  }
}

void RestorePostgres(const std::string& db, const std::string& file) {
  data::Connection conn;
  conn.Open(db);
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
  const int status = RunPgTool(
      pg_restore, db, conn, {"--no-owner", "--single-transaction", "--exit-on-error", "--", file});
  if (status != 0) {
    throw Error("pg_restore failed (exit status " + std::to_string(status) +
                "); nothing was restored");
  }
}

}  // namespace

void BackupDatabase(const std::string& db, const std::string& file, bool replace) {
  // Refused before any work; the copy is put in place without replacing a
  // file that appeared meanwhile.
  if (!replace && Exists(file)) throw Error(file + " exists; give --force to replace it");
  if (std::optional<std::string> source = data::SqliteFileOf(db)) {
    BackupSqlite(*source, file, replace);
  } else {
    BackupPostgres(db, file, replace);
  }
}

void RestoreDatabase(const std::string& db, const std::string& file) {
  if (::access(file.c_str(), R_OK) != 0) FailSystem("can't read " + file, errno);
  if (std::optional<std::string> target = data::SqliteFileOf(db)) {
    RestoreSqlite(*target, file);
  } else {
    RestorePostgres(db, file);
  }
}

}  // namespace quillmark::tools
