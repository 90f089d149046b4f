/*
 * Sets up and removes the storage a test or benchmark runs on. An empty server URL leads to a
 * SQLite file in a temporary directory, anything else to a randomly named database created over a
 * short-lived admin connection. Dropping uses another such connection to the server's own URL,
 * since a database can't be dropped from a session inside it.
 */
#include "testing/scratch_database.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>
#include <stdexcept>

#include "data/connection.h"
#include "data/sql_text.h"

namespace quillmark::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs a writable string.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string WithDatabase(std::string_view url, std::string_view database) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    throw std::invalid_argument(
        "QUILLMARK_TEST_PG_URL and QUILLMARK_BENCH_PG_URL must be postgresql:// URIs");
  }
  const size_t path = url.find_first_of("/?#", scheme + 3);
  const size_t rest = path == std::string_view::npos ? url.size()
                      : url[path] == '/'             ? url.find_first_of("?#", path)
                                                     : path;
  std::string out(url.substr(0, path == std::string_view::npos ? url.size() : path));
  out += '/';
  out += database;
  if (rest != std::string_view::npos) out += url.substr(rest);
  return out;
}

namespace {

// Random enough that runs sharing one server never meet.
std::string RandomDatabaseName(std::string_view prefix) {
  std::random_device device;
  std::uniform_int_distribution<uint64_t> pick;
  const uint64_t a = pick(device);
  const uint64_t b = pick(device);
  char digits[32];
  // 16 digits and 8 more make 24, which with the NUL fit the buffer.
  std::snprintf(digits, sizeof digits, "%016llx%08llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b >> 32));
  return std::string(prefix) + digits;
}

}  // namespace

ScratchDatabase::ScratchDatabase(std::string_view server_url, std::string_view name_prefix)
    : server_url_(server_url) {
  if (server_url_.empty()) {
    dir_.emplace();
    url_ = "sqlite:" + (dir_->path() / "site.db").string();
    return;
  }
  const std::string name = RandomDatabaseName(name_prefix);
  url_ = WithDatabase(server_url_, name);
  data::Connection admin;
  admin.Open(server_url_);
  admin.Execute("CREATE DATABASE " + data::QuoteIdentifier(name));
  pg_database_ = name;
}

ScratchDatabase::~ScratchDatabase() {
  // Copied first, because Drop() clears the member before anything in it can throw.
  const std::string name = pg_database_;
  try {
    Drop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not drop the scratch database %s: %s\n", name.c_str(), e.what());
  }
}

void ScratchDatabase::Drop() {
  if (pg_database_.empty()) return;
  // Emptied before the work starts, so a failed drop isn't tried again by the destructor.
  const std::string name = std::move(pg_database_);
  pg_database_.clear();
  // A host that ran in this process may have left pooled sessions on it.
  data::CloseIdleConnections();
  data::Connection admin;
  admin.Open(server_url_);
  admin.Execute("DROP DATABASE IF EXISTS " + data::QuoteIdentifier(name) + " WITH (FORCE)");
}

}  // namespace quillmark::testing
