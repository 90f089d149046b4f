#include "cli/usage.h"

#include <cstdio>
#include <string>

#include "cli/output.h"
#include "cli/serve_options.h"

namespace quillmark::cli {
namespace {

// The fallback of UsageText, so it is what an empty or unknown command name shows. A new command
// needs an entry here, a text of its own and a branch in UsageText; without the branch, its help
// would be this list. The exit statuses are the common rule, which check and import refine in
// their own texts because status 1 has more than one meaning there. ShowUsage returns the 0 of
// "done".
constexpr std::string_view kGeneral =
    "Usage: quillmark COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  backup --db URL --to FILE [--force]\n"
    "                       copy the database to FILE while the site serves\n"
    "  branch list|add|rename|order|remove --db URL [OPTIONS]\n"
    "                       list, add, rename, reorder or remove the departments\n"
    "  call PAGE --db URL [--org NAME] [--query QS] [--form QS] [--session QS]\n"
    "       [--default-password PW]\n"
    "                       run one page request (PAGE is ClassSet, adminset or\n"
    "                       Userset) and print the response\n"
    "  check --db URL [--repair] [--json]\n"
    "                       check the category paths, parent links, articles,\n"
    "                       account names and departments; mend what is safe\n"
    "  export --db URL --to DIR\n"
    "                       write the site's tables as CSV files, without passwords\n"
    "  history --db URL [--since DATE] [--until DATE] [--account NAME]\n"
    "       [--object ID] [--kind KIND] [--limit N] [--json] [--time-zone ZONE]\n"
    "  history --db URL --prune-before DATE [--time-zone ZONE]\n"
    "                       show the record of changes, or remove its old entries\n"
    "  import --db URL --from SOURCE [--encoding NAME] [--add-columns] [--merge]\n"
    "       [--dry-run]\n"
    "                       load a site from CSV files, a SQLite file or PostgreSQL\n"
    "  init --db URL [--admin NAME] [--demo]\n"
    "                       create the site tables in an empty database, the\n"
    "                       first system administrator, demonstration data\n"
    "  serve --db URL [--listen HOST:PORT] [--origin URL]... [--org NAME]\n"
    "       [--trusted-proxy ADDR]... [--default-password PW] [--secure-cookies]\n"
    "       [LIMITS]\n"
    "                       serve the administration site over HTTP\n"
    "  register [MODULE]    register the component module\n"
    "  restore --db URL --from FILE\n"
    "                       put a backup into a new, empty database\n"
    "  unregister [MODULE]  remove the component module's registration\n"
    "  version, --version   show the version and the libraries' versions\n"
    "  help [COMMAND]       show this text, or the usage of one command\n"
    "\n"
    "URL is sqlite:PATH or a PostgreSQL URI, postgresql://[USER@]HOST[:PORT]/DB\n"
    "(any form libpq takes). --db defaults to $QUILLMARK_DB.\n"
    "Exit status: 0 done, 1 the command failed, 2 wrong usage.\n";

// The quotes around the example matter in a shell: without them the command would end at the "&"
// and run in the background. Decoded, "act=edit&id=7" is two fields, act with the value edit and
// id with 7; an "&" inside a value has to be written %26 and a space as + or %20. Output and
// errors are described apart so that a script can capture stdout as the response and judge success
// by the exit status.
constexpr std::string_view kCall =
    "Usage: quillmark call PAGE --db URL [--org NAME] [--query QS] [--form QS]\n"
    "                      [--session QS] [--default-password PW]\n"
    "\n"
    "Runs one request of the page PAGE (ClassSet, adminset or Userset, spelled\n"
    "exactly so) as a host page does, and prints the response output: the\n"
    "component's banner, then the page fragment, with nothing added.\n"
    "\n"
    "  --db URL                the site database, sqlite:PATH or postgresql://…\n"
    "                          (default $QUILLMARK_DB)\n"
    "  --org NAME              the organisation's name, DWNAME (default empty)\n"
    "  --query QS              the request's query-string values\n"
    "  --form QS               the request's posted form fields\n"
    "  --session QS            the session's values (userid, userpower)\n"
    "  --default-password PW   the password that prefills the new-administrator form\n"
    "                          (default $QUILLMARK_DEFAULT_PASSWORD)\n"
    "\n"
    "Each QS is application/x-www-form-urlencoded UTF-8, e.g. \"act=edit&id=7\".\n"
    "A page that fails prints its error on stderr and exits 1; stdout then\n"
    "holds at most the banner.\n";

// Making the copy beside FILE keeps both names in one directory, so that giving it the final name
// needs no copying between file systems. The version rule is the one PgToolFitsServer states: a
// pg_dump 15 may read a server 14, but a pg_dump 14 not a server 15; minor versions don't count.
// The promise about the password rests on RunPgTool, which hands it over in a file named by
// PGPASSFILE, so a change there has to keep this text true.
constexpr std::string_view kBackup =
    "Usage: quillmark backup --db URL --to FILE [--force]\n"
    "\n"
    "Writes a consistent copy of the site database to FILE while the site goes on\n"
    "serving. The copy is made beside FILE (readable by this user only), checked,\n"
    "and only then named FILE: a backup that fails leaves no part of a file.\n"
    "\n"
    "  --db URL   the site database, sqlite:PATH or postgresql://…\n"
    "             (default $QUILLMARK_DB)\n"
    "  --to FILE  where the copy goes\n"
    "  --force    replace FILE when it exists (otherwise that is refused)\n"
    "\n"
    "SQLite: a copy of the database file, a few pages at a time from one\n"
    "snapshot, so writers never wait for it; checked with PRAGMA integrity_check.\n"
    "PostgreSQL: pg_dump's custom format, by the pg_dump on PATH, which must be of\n"
    "the server's major version or newer. A password in the URL reaches pg_dump\n"
    "in a private password file, never on its command line.\n";

// Restore comes instead of init, not after it: init creates the site tables, and a database with
// any table is refused. The backup has to come from the same engine, as a SQLite file copy and a
// pg_dump archive aren't interchangeable; between engines the way is export and import. With
// --no-owner the restored objects belong to the role that connects, so the roles of the old server
// needn't exist on the new one.
constexpr std::string_view kRestore =
    "Usage: quillmark restore --db URL --from FILE\n"
    "\n"
    "Puts the backup FILE (made by quillmark backup on the same engine) into the\n"
    "database of URL, which must hold no tables at all: a new or empty SQLite\n"
    "file, or a freshly created PostgreSQL database. A database that holds any\n"
    "table, even one that quillmark init left empty, is refused.\n"
    "\n"
    "  --db URL     the database to fill, sqlite:PATH or postgresql://…\n"
    "               (default $QUILLMARK_DB)\n"
    "  --from FILE  the backup\n"
    "\n"
    "SQLite: FILE must pass PRAGMA integrity_check first. PostgreSQL: pg_restore\n"
    "--no-owner in one transaction, so a failure leaves the database empty; the\n"
    "pg_restore on PATH must be of the server's major version or newer.\n";

// The order's range is that of a signed 16-bit integer. Larger comes first, so departments with
// the orders 10, 0 and -5 are listed in that sequence, and one added without --order stands after
// those with a positive order. Names may hold no control characters, which includes the tab, so a
// name can't break the tab-separated columns of list. Before remove, the categories and
// administrators of the department have to be moved elsewhere; the two counts in list show whether
// any are left.
constexpr std::string_view kBranch =
    "Usage: quillmark branch list   --db URL [--json]\n"
    "       quillmark branch add    --db URL --name NAME [--order N]\n"
    "       quillmark branch rename --db URL --id N --name NAME\n"
    "       quillmark branch order  --db URL --id N --order N\n"
    "       quillmark branch remove --db URL --id N\n"
    "\n"
    "Manages the departments (table branch) that categories and administrators\n"
    "belong to, as the /branches page does. Each change is recorded in the\n"
    "history under the system account running the command, from \"command line\".\n"
    "\n"
    "  list     one line per department, larger order first, tab-separated: id,\n"
    "           order, name, how many categories and administrators are in it;\n"
    "           with --json, a JSON array of objects (id, order, name,\n"
    "           categories, accounts)\n"
    "  add      adds a department (order 0 unless given) and prints its id\n"
    "  rename   gives department N a new name\n"
    "  order    sets the order of department N\n"
    "  remove   removes department N, which no category or administrator may use\n"
    "\n"
    "  --db URL     the site database, sqlite:PATH or postgresql://…\n"
    "               (default $QUILLMARK_DB)\n"
    "  --name NAME  spaces around it are dropped; not empty, no control characters\n"
    "  --order N    a whole number from -32768 to 32767; larger comes first\n"
    "  --id N       the department's id, as list shows it\n"
    "\n"
    "A change the rules refuse (an empty name, a department still in use, an id\n"
    "no department has, no id left) prints why on stderr, changes nothing and\n"
    "exits 1.\n";

constexpr std::string_view kCheck =
    "Usage: quillmark check --db URL [--repair] [--json]\n"
    "\n"
    "Checks the site database and prints what it finds: categories whose\n"
    "class_path or class_child differ from what the parent links give, parents\n"
    "that no category holds, parent loops, articles in categories that don't\n"
    "exist, accounts without user_order, account names that break the name\n"
    "rules or look like another's, departments nothing uses, categories and\n"
    "accounts whose department does not exist; then how many category and\n"
    "account ids are left and the sizes of the history and session tables.\n"
    "\n"
    "  --db URL   the site database, sqlite:PATH or postgresql://…\n"
    "             (default $QUILLMARK_DB)\n"
    "  --repair   first, in one transaction: rebuild the paths as the pages do\n"
    "             and move the articles of missing categories to category 0,\n"
    "             recorded in the history under the system account; then check\n"
    "             again. Loops, orphans and names are listed, never changed.\n"
    "  --json     one JSON object with every finding by kind\n"
    "\n"
    "Exit status: 0 nothing found (after --repair: nothing left), 1 findings or\n"
    "a failure, 2 wrong usage.\n";

// The first usage line is exactly 80 columns wide, so a further option belongs on the second.
// Status 1 covers two different results: some rows refused with the rest stored, or nothing stored
// at all; the printed report tells which. Moving the id sequences matters because the rows bring
// their own ids: after importing ids up to 40 the next new row has to get 41, where a sequence
// left at its start would hand out an id already taken.
constexpr std::string_view kImport =
    "Usage: quillmark import --db URL --from SOURCE [--encoding NAME] [--add-columns]\n"
    "                        [--merge] [--dry-run]\n"
    "\n"
    "Loads a site's tables (branch, jwclass, ywusers, article) into the site of URL\n"
    "in one transaction, keeping every id, then prints what was imported and the\n"
    "site check's report (quillmark check). SOURCE is a folder of CSV files, one\n"
    "per table named TABLE.csv with a header row (as quillmark export writes\n"
    "them); a SQLite file, sqlite:PATH or its path; or a PostgreSQL URL.\n"
    "\n"
    "The site must be empty: no categories, departments or articles. Its\n"
    "accounts (those quillmark init --admin made) stay, and an imported account\n"
    "with the id or the name of one of them is left out and listed. Values are\n"
    "converted as the pages convert them; a row that can't be stored is refused\n"
    "and listed with its table, row and column, and the rest is imported.\n"
    "Passwords are kept as they are; accounts without one need a new one. The\n"
    "category paths are rebuilt, the id sequences moved past the imported ids,\n"
    "and the import recorded in the history under the system account.\n"
    "\n"
    "  --db URL         the site database, sqlite:PATH or postgresql://…\n"
    "                   (default $QUILLMARK_DB); its tables are made if it has none\n"
    "  --from SOURCE    where the site comes from\n"
    "  --encoding NAME  the CSV files' encoding, such as GBK (default UTF-8)\n"
    "  --add-columns    add the columns the site's tables lack, as text; without\n"
    "                   it they are listed and left out\n"
    "  --merge          import into a site that holds data already; refused, with\n"
    "                   nothing imported, when any imported id is taken\n"
    "  --dry-run        do all of it and report, then store nothing\n"
    "\n"
    "Exit status: 0 every row imported, 1 rows refused (the rest is imported) or\n"
    "the import refused or failed (nothing is), 2 wrong usage.\n";

// CSV itself has no null, so the quoting carries the difference: in the record 7,,"" the second
// field is null and the third is empty text. A program that rewrites the files without those
// quotes loses it. The file names are the TABLE.csv that import looks for, so DIR can serve as its
// SOURCE unchanged. Reading from one snapshot keeps the tables in step, so that an article isn't
// written without a category added at the same moment. For a copy that includes the passwords,
// backup is the command.
constexpr std::string_view kExport =
    "Usage: quillmark export --db URL --to DIR\n"
    "\n"
    "Writes the site's tables as DIR/branch.csv, jwclass.csv, ywusers.csv and\n"
    "article.csv (DIR is made if missing, older files replaced): UTF-8, a header\n"
    "row, one record per row in id order, quoted as RFC 4180 says. A null is an\n"
    "empty field, the empty text \"\", so quillmark import reads back the same.\n"
    "The four tables are read from one snapshot while the site serves.\n"
    "Passwords are never written: imported again, the accounts need new ones.\n"
    "\n"
    "  --db URL   the site database, sqlite:PATH or postgresql://…\n"
    "             (default $QUILLMARK_DB)\n"
    "  --to DIR   the folder for the files\n";

// The range includes --since and leaves out --until, so neighbouring ranges neither overlap nor
// leave a gap: one whole day is that day as --since and the next day as --until. --prune-before
// draws its line the same way, and an entry stored exactly at DATE stays. The zone moves these
// limits as well as the times shown: midnight in Asia/Shanghai is 16:00 UTC of the day before. An
// id alone may match objects of several kinds, which is why --object can be combined with --kind.
constexpr std::string_view kHistory =
    "Usage: quillmark history --db URL [--since DATE] [--until DATE] [--account NAME]\n"
    "                         [--object ID] [--kind KIND] [--limit N] [--json]\n"
    "                         [--time-zone ZONE]\n"
    "       quillmark history --db URL --prune-before DATE [--time-zone ZONE]\n"
    "\n"
    "Prints the record of changes, newest first: one line per entry, its local\n"
    "time, a tab and the entry as a sentence. Every entry unless options narrow it.\n"
    "\n"
    "  --db URL            the site database, sqlite:PATH or postgresql://…\n"
    "                      (default $QUILLMARK_DB)\n"
    "  --since DATE        entries from DATE on\n"
    "  --until DATE        entries before DATE\n"
    "  --account NAME      entries made by the account of that name\n"
    "  --object ID         entries about the object with that id (with --kind:\n"
    "                      of that kind only)\n"
    "  --kind KIND         entries about objects of that kind: category, account,\n"
    "                      department, history\n"
    "  --limit N           at most N entries\n"
    "  --json              a JSON array of the entries with all their fields,\n"
    "                      the fields before and after as objects, and the sentence\n"
    "  --time-zone ZONE    the zone local times are in, such as Asia/Shanghai or\n"
    "                      UTC (default: the machine's)\n"
    "  --prune-before DATE remove the entries stored before DATE and print how\n"
    "                      many; the removal is itself recorded\n"
    "\n"
    "DATE is a local date, YYYY-MM-DD (its first moment), or a local time,\n"
    "\"YYYY-MM-DD HH:MM[:SS]\". Nothing is ever removed without --prune-before.\n";

// The command to run before serve, which refuses a database without the site tables and names this
// command in its error. Since existing tables are left as they are, it can be run again later, for
// example to add an administrator. The generated password has to be noted when it is printed: the
// database keeps a hash, from which it can't be read back.
constexpr std::string_view kInit =
    "Usage: quillmark init --db URL [--admin NAME] [--demo]\n"
    "\n"
    "Creates the site tables (jwclass, article, branch, ywusers) in an empty\n"
    "database. A database that has them is left unchanged. Also creates the\n"
    "web host's own tables where they are missing.\n"
    "\n"
    "  --db URL       the site database, sqlite:PATH or postgresql://…\n"
    "                 (default $QUILLMARK_DB)\n"
    "  --admin NAME   add a system administrator NAME with a generated password,\n"
    "                 printed once (only its hash is stored)\n"
    "  --demo         add a few branches and a small category tree\n"
    "                 (only into a site without branches and categories)\n";

// Serve's usage around the lines of its options, which come from the table
// its parser walks.
constexpr std::string_view kServeHead =
    "Usage: quillmark serve --db URL [--listen HOST:PORT] [--origin URL]...\n"
    "                       [--trusted-proxy ADDR]... [--org NAME]\n"
    "                       [--default-password PW] [--secure-cookies] [LIMITS]\n"
    "\n"
    "Serves the administration site: /class, /admin, /branches, /history and\n"
    "/profile behind a sign-in, and /healthz (200 \"ok\" while the database answers,\n"
    "else 503). Ctrl-C (SIGINT) or SIGTERM stops accepting, lets the requests in\n"
    "flight finish and exits 0.\n"
    "\n"
    "Each option is also an environment variable, QUILLMARK_ and its name\n"
    "(QUILLMARK_DB, QUILLMARK_ORIGIN, QUILLMARK_SECURE_COOKIES=1, ...); options win.\n";

constexpr std::string_view kServeLimitsHead =
    "  --help                 this text\n"
    "\n"
    "LIMITS, each also QUILLMARK_ and its name, e.g. QUILLMARK_MAX_CONNECTIONS\n"
    "(times in seconds, fractions allowed):\n";

constexpr std::string_view kServeTail =
    "A request past its deadline gets 408 and its connection closes.\n"
    "\n"
    "Create the database and the first administrator with\n"
    "  quillmark init --db URL --admin NAME [--demo]\n";

const std::string& ServeUsage() {
  static const std::string text =
      std::string(kServeHead) + ServeOptionUsage(ServeOption::Group::kSite) +
      std::string(kServeLimitsHead) + ServeOptionUsage(ServeOption::Group::kLimit) +
      std::string(kServeTail);
  return text;
}

// The command takes one MODULE at most; a second is wrong usage. A relative path is made absolute
// from the current directory and tidied before it is registered: in /opt/app,
// "lib/../libquillmark.so" becomes /opt/app/libquillmark.so. As the registry's place depends on
// the environment, a module registered under one user or one QUILLMARK_REGISTRY isn't found in the
// registry of another.
constexpr std::string_view kRegister =
    "Usage: quillmark register [MODULE]\n"
    "\n"
    "Registers the classes of the component module MODULE (default:\n"
    "libquillmark.so beside this program) in the registry, which is\n"
    "$QUILLMARK_REGISTRY, else $XDG_CONFIG_HOME/quillmark/registry, else\n"
    "~/.config/quillmark/registry.\n";

// MODULE is resolved just as for register, so the same relative path has to be given from the same
// directory, or the absolute one from anywhere. The tidying works on the text and doesn't follow
// symbolic links: a module registered through a link is best named through that link again. The
// variables that choose the registry must also be the same as at registration.
constexpr std::string_view kUnregister =
    "Usage: quillmark unregister [MODULE]\n"
    "\n"
    "Removes the registration of the classes of the component module MODULE\n"
    "(default: libquillmark.so beside this program) from the registry.\n";

// The two kinds of version can change separately: replacing a shared SQLite, libpq or libsodium
// shows here at the next run, while the HTTP library's version stays until the program is built
// again. UsageText knows this text as "version" alone; asked for "--version", it would give the
// general one.
constexpr std::string_view kVersion =
    "Usage: quillmark version\n"
    "       quillmark --version\n"
    "\n"
    "Prints the version of quillmark, then the SQLite, libpq and libsodium it\n"
    "runs with and the HTTP library it was built with.\n";

// A COMMAND that UsageText doesn't know isn't an error at that level: it yields the general text,
// whose list shows the names that exist.
constexpr std::string_view kHelp =
    "Usage: quillmark help [COMMAND]\n"
    "\n"
    "Shows the usage of the command, or of COMMAND.\n";

}  // namespace

std::string_view UsageText(std::string_view command) {
  if (command == "backup") return kBackup;
  if (command == "branch") return kBranch;
  if (command == "call") return kCall;
  if (command == "check") return kCheck;
  if (command == "export") return kExport;
  if (command == "history") return kHistory;
  if (command == "import") return kImport;
  if (command == "init") return kInit;
  if (command == "serve") return ServeUsage();
  if (command == "register") return kRegister;
  if (command == "restore") return kRestore;
  if (command == "unregister") return kUnregister;
  if (command == "version") return kVersion;
  if (command == "help") return kHelp;
  return kGeneral;
}

// Commands end with `return ShowUsage(...)` when help was asked for, so the 0 here becomes their
// exit status. Wrong usage takes another way: it is thrown as UsageError and not reported through
// this method.
int ShowUsage(std::string_view command) {
  // Written as it stands, not as a format string, so a "%" in a text would need no doubling.
  WriteAll(stdout, UsageText(command));
  // Pushes the text out of stdio's buffer before success is reported.
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
