#include "runtime/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace quillmark {
namespace {

// The text up to the next `separator` in `text`, which moves past it.
std::string_view NextField(std::string_view& text, char separator) {
  const size_t at = text.find(separator);
  const std::string_view field = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return field;
}

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `quota` of every `period`, in whole CPUs.
std::optional<unsigned> CpusOf(std::optional<uint64_t> quota, std::optional<uint64_t> period) {
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  const uint64_t cpus = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::min<uint64_t>(cpus, UINT32_MAX));
}

bool HasItem(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    if (NextField(list, ',') == item) return true;
  }
  return false;
}

bool IsOctal(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
}

// Mount info writes a space, tab, newline or backslash in a path as \ and
// three octal digits.
std::string UnescapeMountPath(std::string_view text) {
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text.substr(i + 1, 3))) {
      path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                (text[i + 3] - '0'));
      i += 3;
    } else {
      path += text[i];
    }
  }
  return path;
}

// One cgroup hierarchy as this process sees it: where it is mounted, the
// group of it the mount shows at that place, and the process's own group.
struct Hierarchy {
  std::string root;
  std::string mount_point;
  std::string group;
  bool mounted = false;
  bool member = false;
};

struct Hierarchies {
  Hierarchy unified;  // cgroup v2
  Hierarchy cpu;      // the v1 hierarchy that holds the cpu controller
};

// The process's group in each, from /proc/self/cgroup:
// "0::/PATH" for v2, "ID:CONTROLLER,...:/PATH" for v1.
void ReadGroups(std::string_view text, Hierarchies& found) {
  while (!text.empty()) {
    std::string_view line = NextField(text, '\n');
    const std::string_view id = NextField(line, ':');
    const std::string_view controllers = NextField(line, ':');
    Hierarchy* hierarchy = nullptr;
    if (id == "0" && controllers.empty()) {
      hierarchy = &found.unified;
    } else if (HasItem(controllers, "cpu")) {
      hierarchy = &found.cpu;
    }
    if (hierarchy == nullptr || line.empty()) continue;
    hierarchy->group = std::string(line);
    hierarchy->member = true;
  }
}

// Where each is mounted, from /proc/self/mountinfo: "ID PARENT DEV ROOT
// MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
void ReadMounts(std::string_view text, Hierarchies& found) {
  while (!text.empty()) {
    std::string_view line = NextField(text, '\n');
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::string_view tail = line.substr(dash + 3);
    const std::string_view type = NextField(tail, ' ');
    NextField(tail, ' ');  // the source
    const std::string_view options = TrimLine(tail);
    Hierarchy* hierarchy = nullptr;
    if (type == "cgroup2") {
      hierarchy = &found.unified;
    } else if (type == "cgroup" && HasItem(options, "cpu")) {
      hierarchy = &found.cpu;
    }
    if (hierarchy == nullptr || hierarchy->mounted) continue;
    std::string_view head = line.substr(0, dash);
    for (int skipped = 0; skipped < 3; ++skipped) NextField(head, ' ');
    const std::string_view root = NextField(head, ' ');
    const std::string_view mount_point = NextField(head, ' ');
    if (root.empty() || mount_point.empty()) continue;
    hierarchy->root = UnescapeMountPath(root);
    hierarchy->mount_point = UnescapeMountPath(mount_point);
    hierarchy->mounted = true;
  }
}

// The folders of the process's group and of each group above it that the
// mount shows, the process's own first. A group outside what the mount
// shows (a container's namespace can make it look so) is taken as the
// mount's own.
std::vector<std::string> GroupFolders(const Hierarchy& hierarchy) {
  std::string_view root = hierarchy.root;
  if (root.ends_with('/')) root.remove_suffix(1);
  std::string_view group = hierarchy.group;
  std::string below;
  if (group.starts_with(root) && (group.size() == root.size() || group[root.size()] == '/')) {
    below = std::string(group.substr(root.size()));
  }
  std::vector<std::string> folders;
  for (;;) {
    while (below.ends_with('/')) below.pop_back();
    folders.push_back(hierarchy.mount_point + below);
    if (below.empty()) return folders;
    below.erase(below.rfind('/'));
  }
}

std::optional<unsigned> Smaller(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<unsigned> CgroupLimit(const ReadTextFile& read) {
  Hierarchies found;
  const std::optional<std::string> groups = read("/proc/self/cgroup");
  const std::optional<std::string> mounts = read("/proc/self/mountinfo");
  if (!groups || !mounts) return std::nullopt;
  ReadGroups(*groups, found);
  ReadMounts(*mounts, found);
  std::optional<unsigned> limit;
  if (found.unified.member && found.unified.mounted) {
    for (const std::string& folder : GroupFolders(found.unified)) {
      if (std::optional<std::string> cpu_max = read(folder + "/cpu.max")) {
        limit = Smaller(limit, CpuMaxLimit(*cpu_max));
      }
    }
  }
  if (found.cpu.member && found.cpu.mounted) {
    for (const std::string& folder : GroupFolders(found.cpu)) {
      std::optional<std::string> quota = read(folder + "/cpu.cfs_quota_us");
      std::optional<std::string> period = read(folder + "/cpu.cfs_period_us");
      if (quota && period) limit = Smaller(limit, CfsQuotaLimit(*quota, *period));
    }
  }
  return limit;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The CPUs in this process's affinity mask; 0 when it can't be read.
unsigned AffinityCpus() {
  // A machine may have more CPUs than a fixed cpu_set_t holds: grow until
  // the mask fits.
  for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
    const size_t size = CPU_ALLOC_SIZE(cpus);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (set == nullptr) return 0;
    if (sched_getaffinity(0, size, set.get()) == 0) {
      return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
    }
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

std::optional<unsigned> CpuMaxLimit(std::string_view cpu_max) {
  std::string_view text = TrimLine(cpu_max);
  const std::string_view quota = NextField(text, ' ');
  if (quota == "max") return std::nullopt;
  return CpusOf(ParseCount(quota), ParseCount(TrimLine(text)));
}

std::optional<unsigned> CfsQuotaLimit(std::string_view quota_us, std::string_view period_us) {
  return CpusOf(ParseCount(TrimLine(quota_us)), ParseCount(TrimLine(period_us)));
}

unsigned UsableCpus(unsigned affinity, const ReadTextFile& read) {
  if (affinity == 0) affinity = std::max(1u, std::thread::hardware_concurrency());
  const std::optional<unsigned> limit = CgroupLimit(read);
  return std::max(1u, limit ? std::min(affinity, *limit) : affinity);
}

unsigned UsableCpus() { return UsableCpus(AffinityCpus(), ReadFile); }

}  // namespace quillmark
