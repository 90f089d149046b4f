// The registry file: which module serves which prog id.
//
// Readers never see a half-written file: every change is written to a
// temporary file in the same folder and renamed over the old one. Writers
// in different processes are serialised by an advisory lock on a side file,
// so two registrations at once don't lose one another's line.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "quillmark/automation.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"

namespace quillmark {
namespace {

// Serialises writers inside this process; the file lock covers the others.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeDirectory() {
  if (std::string home = FromEnv("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  throw Error("cannot find the registry: neither QUILLMARK_REGISTRY nor HOME is set");
}

// One line of the file. Lines that are not "PROGID<TAB>PATH" (comments, a
// stray edit) are kept as they are when the file is rewritten.
struct Line {
  std::string text;
  std::string prog_id;  // empty for a line that names no class
  std::string module;
};

std::vector<Line> ReadLines(const std::filesystem::path& path) {
  std::vector<Line> lines;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read the registry " + path.string());
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line;
    line.text = text;
    if (!text.empty() && text.front() != '#') {
      auto tab = text.find('\t');
      if (tab != std::string::npos && tab > 0 && tab + 1 < text.size()) {
        line.prog_id = text.substr(0, tab);
        line.module = text.substr(tab + 1);
      }
    }
    lines.push_back(std::move(line));
  }
  if (in.bad()) throw Error("cannot read the registry " + path.string());
  return lines;
}

// A prog id is one field of a line: no tab, no line break, no NUL, and no
// leading "#", which would read back as a comment.
void CheckProgId(std::string_view prog_id) {
  if (prog_id.empty()) throw Error("a prog id must not be empty");
  bool storable = prog_id.front() != '#' &&
                  prog_id.find_first_of(std::string_view("\t\n\r\0", 4)) == std::string_view::npos;
  if (!storable) {
    throw Error("the prog id \"" + std::string(prog_id) +
                "\" holds a character the registry cannot store");
  }
}

// Holds an exclusive lock on "<registry>.lock" while a change is made.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& registry) {
    std::string lock_path = registry.string() + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      throw Error("cannot lock the registry " + registry.string() + ": " +
                  std::strerror(errno));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int err = errno;
        ::close(fd_);
        throw Error("cannot lock the registry " + registry.string() + ": " +
                    std::strerror(err));
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

void WriteAll(int fd, const std::string& text, const std::string& where) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("cannot write " + where + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

// Replaces the file's content at once: a temporary file beside it, flushed
// to disk, then renamed over it.
void ReplaceFile(const std::filesystem::path& path, const std::vector<Line>& lines) {
  std::string content;
  for (const Line& line : lines) {
    content += line.text;
    content += '\n';
  }
  std::string tmpl = path.string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    throw Error("cannot write the registry " + path.string() + ": " + std::strerror(errno));
  }
  try {
    WriteAll(fd, content, tmpl);
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
      throw Error("cannot write " + tmpl + ": " + std::strerror(errno));
    }
    if (::close(fd) != 0) {
      fd = -1;
      throw Error("cannot write " + tmpl + ": " + std::strerror(errno));
    }
    fd = -1;
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
      throw Error("cannot replace the registry " + path.string() + ": " +
                  std::strerror(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    throw;
  }
}

void CreateParentFolders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    throw Error("cannot create the folder " + parent.string() + " for the registry: " +
                ec.message());
  }
}

}  // namespace

std::filesystem::path RegistryPath() {
  if (std::string explicit_path = FromEnv("QUILLMARK_REGISTRY"); !explicit_path.empty()) {
    return std::filesystem::absolute(explicit_path);
  }
  // A relative XDG_CONFIG_HOME is invalid and to be ignored.
  if (std::string config = FromEnv("XDG_CONFIG_HOME");
      !config.empty() && config.front() == '/') {
    return std::filesystem::path(config) / "quillmark" / "registry";
  }
  return std::filesystem::path(HomeDirectory()) / ".config" / "quillmark" / "registry";
}

std::optional<std::filesystem::path> RegistryLookup(std::string_view prog_id) {
  std::filesystem::path path = RegistryPath();
  std::lock_guard<std::mutex> guard(RegistryMutex());
  for (const Line& line : ReadLines(path)) {
    if (!line.prog_id.empty() && EqualsIgnoreCase(line.prog_id, prog_id)) {
      return std::filesystem::path(line.module);
    }
  }
  return std::nullopt;
}

void RegistryAdd(std::string_view prog_id, const std::filesystem::path& module) {
  CheckProgId(prog_id);
  std::filesystem::path absolute = std::filesystem::absolute(module).lexically_normal();
  std::string module_text = absolute.string();
  if (module_text.find_first_of("\n\r") != std::string::npos) {
    throw Error("the module path " + module_text + " holds a line break");
  }
  std::filesystem::path path = RegistryPath();
  std::lock_guard<std::mutex> guard(RegistryMutex());
  CreateParentFolders(path);
  FileLock lock(path);
  std::vector<Line> lines = ReadLines(path);
  Line entry{std::string(prog_id) + "\t" + module_text, std::string(prog_id), module_text};
  bool replaced = false;
  std::vector<Line> kept;
  for (Line& line : lines) {
    if (!line.prog_id.empty() && EqualsIgnoreCase(line.prog_id, prog_id)) {
      if (!replaced) kept.push_back(entry);  // keeps the line where it was
      replaced = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (!replaced) kept.push_back(entry);
  ReplaceFile(path, kept);
}

void RegistryRemove(std::string_view prog_id) {
  std::filesystem::path path = RegistryPath();
  std::lock_guard<std::mutex> guard(RegistryMutex());
  if (!std::filesystem::exists(path)) return;
  FileLock lock(path);
  std::vector<Line> lines = ReadLines(path);
  std::vector<Line> kept;
  for (Line& line : lines) {
    if (!line.prog_id.empty() && EqualsIgnoreCase(line.prog_id, prog_id)) continue;
    kept.push_back(std::move(line));
  }
  if (kept.size() == lines.size()) return;
  ReplaceFile(path, kept);
}

}  // namespace quillmark
