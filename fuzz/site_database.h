// The page_request target's database: one SQLite site per process in a
// temporary folder, laid once (the site schema, a small category tree with
// articles, branches and accounts) and put back before every input, and the
// checks that a request left it intact. The checks read the file with
// SQLite's own interface, past the data layer under test.
#ifndef QUILLMARK_FUZZ_SITE_DATABASE_H_
#define QUILLMARK_FUZZ_SITE_DATABASE_H_

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace quillmark::fuzz {

// Text the seed rows carry in names; a fragment must never hold it raw.
inline constexpr std::string_view kMarker = "<qm>";

class SiteDatabase {
 public:
  // Lays the site once; a failure aborts the process.
  SiteDatabase();
  ~SiteDatabase();
  SiteDatabase(const SiteDatabase&) = delete;
  SiteDatabase& operator=(const SiteDatabase&) = delete;

  // The connection string the pages are given.
  const std::string& url() const { return url_; }
  // Puts the laid site back; no connection may be open.
  void Reset();
  // Aborts unless the site is intact: integrity_check is ok, every
  // category reachable from the top has the class_path and class_child its
  // parent links give, every article's category is 0 or exists, and no
  // account name holds a character names are cleaned of.
  void CheckIntact();
  // Every account name.
  std::set<std::string> AccountNames();

 private:
  std::filesystem::path dir_;
  std::filesystem::path laid_;
  std::filesystem::path live_;
  std::string url_;
};

}  // namespace quillmark::fuzz

#endif  // QUILLMARK_FUZZ_SITE_DATABASE_H_
