#include "tools/pg_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/postgres/postgres_connect.h"
#include "data/recordset.h"
#include "quillmark/errors.h"
#include "tools/child_process.h"

namespace quillmark::tools {
namespace {

// A version's major part, comparable across the change of numbering at 10:
// 906 for 9.6, 1500 for 15.
int MajorKey(int version) { return version >= 100000 ? version / 10000 * 100 : version / 100; }

std::string MajorText(int version) {
  if (version >= 100000) return std::to_string(version / 10000);
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100);
}

std::string Scalar(data::Connection& conn, std::string_view sql) {
  return conn.Query(sql).Field(0).ToText();
}

// A value as a connection-string word takes it.
std::string Quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A pgpass file holding one password for every server, in a folder of its
// own that only this user may enter; both are gone at scope end.
class PassFile {
 public:
  explicit PassFile(std::string_view password) {
    if (password.find_first_of("\r\n") != std::string_view::npos) {
      throw Error("a password with a line break can't be handed to PostgreSQL's programs");
    }
    std::string folder =
        (std::filesystem::temp_directory_path() / "quillmark-pgpass-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      throw Error(std::string("could not make a folder for the password file: ") +
                  std::strerror(errno));
    }
    folder_ = folder;
    path_ = folder_ + "/pgpass";
    std::string line = "*:*:*:*:";
    for (char c : password) {
      if (c == ':' || c == '\\') line += '\\';
      line += c;
    }
    line += '\n';
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written =
        fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
      Remove();
      throw Error("could not write the password file for PostgreSQL's programs");
    }
  }
  ~PassFile() { Remove(); }
  PassFile(const PassFile&) = delete;
  PassFile& operator=(const PassFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  void Remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  std::string folder_;
  std::string path_;
};

}  // namespace

std::optional<int> PgToolVersion(std::string_view version_output) {
  // The first word that starts with a digit: "15.4", "9.6.24", "17beta1".
  size_t at = 0;
  while (at < version_output.size()) {
    const size_t start = version_output.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    const size_t end = version_output.find_first_of(" \t\r\n", start);
    const std::string_view word = version_output.substr(start, end - start);
    at = end == std::string_view::npos ? version_output.size() : end;
    if (word.empty() || word[0] < '0' || word[0] > '9') continue;
    int parts[3] = {0, 0, 0};
    size_t part = 0;
    for (char c : word) {
      if (c >= '0' && c <= '9') {
        parts[part] = parts[part] * 10 + (c - '0');
        if (parts[part] > 9999) return std::nullopt;
      } else if (c == '.' && part < 2) {
        ++part;
      } else {
        break;
      }
    }
    if (parts[0] >= 10) return parts[0] * 10000 + parts[1];
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
  }
  return std::nullopt;
}

bool PgToolFitsServer(int tool, int server) { return MajorKey(tool) >= MajorKey(server); }

std::string FindPgTool(std::string_view tool, data::Connection& conn) {
  const int server =
      std::atoi(Scalar(conn, "select current_setting('server_version_num')").c_str());
  const std::string wanted = "PostgreSQL's client programs of version " + MajorText(server) +
                             " or newer (Debian: postgresql-client)";
  const std::optional<std::string> path = FindOnPath(tool);
  if (!path) {
    throw Error(std::string(tool) + " was not found on PATH; it needs " + wanted);
  }
  const ChildOutcome answer =
      RunChild(*path, {std::string(tool), "--version"}, ChildEnvironment({}), true);
  const std::optional<int> version = PgToolVersion(answer.out);
  if (answer.exit_code != 0 || !version) {
    throw Error(*path + " --version did not tell its version; it needs " + wanted);
  }
  if (!PgToolFitsServer(*version, server)) {
    throw Error(*path + " is of PostgreSQL " + MajorText(*version) + ", older than the server's " +
                MajorText(server) + ", and can't read it; it needs " + wanted + " first on PATH");
  }
  return *path;
}

int RunPgTool(const std::string& path, const std::string& url, data::Connection& conn,
              const std::vector<std::string>& args) {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
  std::optional<std::string> password;
  // The database always goes by name, the one this connection reached, so
  // the program can't fall back to another; keywords no variable stands
  // for go with it.
  std::string target = "dbname=" + Quoted(Scalar(conn, "select current_database()"));
  for (const data::PgParameter& parameter : data::PgConnectionParameters(url)) {
    if (parameter.keyword == "dbname") continue;
    if (parameter.keyword == "password") {
      password = parameter.value;
    } else if (parameter.secret) {
      throw Error("the connection's " + parameter.keyword +
                  " can't be handed to PostgreSQL's programs unseen; leave it out of the URL");
    } else if (!parameter.environment.empty()) {
      set[parameter.environment] = parameter.value;
    } else {
      target += " " + parameter.keyword + "=" + Quoted(parameter.value);
    }
  }
  std::optional<PassFile> pass_file;
  if (password) {
    pass_file.emplace(*password);
    set["PGPASSFILE"] = pass_file->path();
    // A password in our own environment would win over the file.
    unset.emplace_back("PGPASSWORD");
  }
  std::vector<std::string> words = {std::filesystem::path(path).filename().string(),
                                    "--no-password", "--dbname=" + target};
  words.insert(words.end(), args.begin(), args.end());
  return RunChild(path, words, ChildEnvironment(set, unset), false).exit_code;
}

}  // namespace quillmark::tools
