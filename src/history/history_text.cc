#include "history/history_text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <utility>
#include <vector>

#include "quillmark/errors.h"
#include "runtime/json_text.h"

namespace quillmark::history {
namespace {

constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

// Only a compiled zone file is a zone: the name is never handed to the C
// library's own parser, which would take "XYZ5" or a path as one too.
bool IsZoneFile(std::string_view zone) {
  // A leading slash or ".." could lead out of kZoneFolder, and an empty name would stand for the
  // folder itself.
  if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string_view::npos) {
    return false;
  }
  // Names such as "Etc/GMT+8" need the slash, digits and plus; a colon or comma, which have a
  // meaning of their own in TZ, is refused.
  for (char c : zone) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+';
    if (!allowed) return false;
  }
  // Compiled zone files begin with the four bytes "TZif". A shorter file fails the read. The
  // buffer has no terminating null, so the comparison passes its size.
  std::ifstream file(std::string(kZoneFolder) + std::string(zone), std::ios::binary);
  char magic[4] = {};
  return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

// Reads `count` digits at `at`; nullopt when any is not a digit.
std::optional<int> Digits(std::string_view text, size_t at, size_t count) {
  // This bound lets ReadDateTime ask for digits at fixed offsets before it has checked the length
  // of the text.
  if (at + count > text.size()) return std::nullopt;
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; ReadDateTime checks that first.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD", optionally followed by `separator`, "HH:MM" and ":SS"; the
// broken-down time, or nullopt when it is no such text or a field is out of
// range (a day the month lacks included).
std::optional<std::tm> ReadDateTime(std::string_view text, char separator) {
  const std::optional<int> year = Digits(text, 0, 4);
  const std::optional<int> month = Digits(text, 5, 2);
  const std::optional<int> day = Digits(text, 8, 2);
  // The digit results are tested first: a day that was read means at least 10 characters, so
  // text[4] and text[7] exist.
  if (!year || !month || !day || text.size() < 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  // The order matters: DaysIn may only be called once the month is known to be in range.
  // 2024-02-29 passes, 2023-02-29 doesn't.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*year, *month)) {
    return std::nullopt;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2026-12-21 is stored as 126, 11, 21.
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  // A date alone leaves the time fields at zero, which means midnight.
  if (text.size() == 10) return tm;
  const std::optional<int> hour = Digits(text, 11, 2);
  const std::optional<int> minute = Digits(text, 14, 2);
  // A minute that was read implies 16 characters, so text[13] is within the text.
  if (text[10] != separator || !hour || !minute || text[13] != ':' || *hour > 23 || *minute > 59) {
    return std::nullopt;
  }
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  if (text.size() == 16) return tm;
  const std::optional<int> second = Digits(text, 17, 2);
  // Second 60 is refused, so a leap second doesn't read.
  if (text[16] != ':' || !second || *second > 59) return std::nullopt;
  tm.tm_sec = *second;
  // Anything after the seconds makes the whole text invalid; LocalMinute therefore cuts the
  // fraction off before calling.
  return text.size() == 19 ? std::optional<std::tm>(tm) : std::nullopt;
}

// The entry's detail as members; none when it has none or it doesn't read.
std::vector<std::pair<std::string, Value>> DetailOf(const Entry& entry) {
  if (!entry.detail) return {};
  try {
    return ParseFlatObject(*entry.detail);
  } catch (const Error&) {
    return {};
  }
}

// The first match wins when a name occurs twice. nullopt means the member is absent, while a JSON
// null comes back as a null Value; callers such as ParentOf test for both.
std::optional<Value> Member(const std::vector<std::pair<std::string, Value>>& members,
                            std::string_view name) {
  for (const auto& [key, value] : members) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string Quoted(std::string_view name) { return "「" + std::string(name) + "」"; }

// The object's name in quotes; its number when it had none.
std::string NameOf(const Entry& entry) {
  if (entry.object_name.empty()) return Quoted("编号 " + std::to_string(entry.object_id));
  return Quoted(entry.object_name);
}

// An absent or null parent reads as a category that no longer exists, an empty name as the top
// level.
std::string ParentOf(const std::optional<Value>& parent) {
  if (!parent || parent->IsNull()) return "已不存在的栏目";
  const std::string name = parent->ToText();
  return name.empty() ? "顶层" : Quoted(name);
}

// With a user id, the name is shown, or the number if the name is empty. Without one, a name is
// marked as coming from the command line, and a nameless entry is told apart by its client.
std::string ActorText(const Entry& entry) {
  if (entry.user_id != 0) {
    return entry.user_name.empty() ? "编号 " + std::to_string(entry.user_id) + " 的管理员"
                                   : entry.user_name;
  }
  if (!entry.user_name.empty()) return entry.user_name + "（命令行）";
  return entry.client == kCommandLine ? "（命令行）" : "有人";
}

std::string PasswordNote(const Entry& entry) {
  return entry.note == kPasswordChanged ? "（" + std::string(kPasswordChanged) + "）" : "";
}

// What the actor did, after "ACTOR 在 TIME "; empty for an entry of a kind
// this doesn't know.
std::string Deed(const Entry& entry) {
  const std::string& page = entry.page;
  const std::string& action = entry.action;
  // An action that a page's branch doesn't know falls through to the empty return at the end,
  // which makes Sentence use its generic form.
  if (page == "class") {
    if (action == "create") return "新建栏目" + NameOf(entry);
    if (action == "edit") return "修改栏目" + NameOf(entry);
    if (action == "move") {
      const auto detail = DetailOf(entry);
      const std::optional<Value> from = Member(detail, "from_parent");
      const std::optional<Value> to = Member(detail, "to_parent");
      // Without the parents' names, say no more than the entry knows.
      if (!from && !to) return "移动栏目" + NameOf(entry);
      // One known parent is enough to get here; ParentOf words the other as no longer existing.
      return "把栏目" + NameOf(entry) + "从" + ParentOf(from) + "移到" + ParentOf(to);
    }
    if (action == "delete") {
      std::string deed = "删除栏目" + NameOf(entry);
      // ParseFlatObject hands an array over as its JSON text, so it is parsed a second time here:
      // "[4,9]" adds that 2 articles were moved. An empty or unreadable list adds nothing.
      const std::optional<Value> moved = Member(DetailOf(entry), "moved_articles");
      if (moved && moved->IsText()) {
        try {
          const size_t count = ParseIntegerArray(moved->text()).size();
          if (count > 0) deed += "，" + std::to_string(count) + " 篇文章移到栏目 0";
        } catch (const Error&) {
        }
      }
      return deed;
    }
  } else if (page == "admin") {
    if (action == "create") return "新建管理员" + NameOf(entry) + PasswordNote(entry);
    if (action == "save") return "修改管理员" + NameOf(entry) + "的资料" + PasswordNote(entry);
    if (action == "delete") return "删除管理员" + NameOf(entry);
  } else if (page == "profile") {
    if (action == "save") return "修改了自己的资料" + PasswordNote(entry);
  } else if (page == "branches") {
    if (action == "add") return "新增部门" + NameOf(entry);
    if (action == "rename") {
      // object_name holds the new name here; the old one is found only in the row as it was
      // before.
      std::string old_name;
      if (entry.before) {
        try {
          const std::optional<Value> name = Member(ParseFlatObject(*entry.before), "branch_name");
          if (name && !name->IsNull()) old_name = name->ToText();
        } catch (const Error&) {
        }
      }
      return "把部门" + Quoted(old_name) + "改名为" + NameOf(entry);
    }
    if (action == "order") return "修改部门" + NameOf(entry) + "的排序";
    if (action == "remove") return "删除部门" + NameOf(entry);
  } else if (page == "login") {
    if (action == "signin") return "登录";
    if (action == "failed") {
      // The entry keeps only a digest of the typed name: never shown.
      if (entry.object_id != 0) return "登录失败（账号 " + std::to_string(entry.object_id) + "）";
      return "登录失败";
    }
  } else if (page == "logout") {
    if (action == "signout") return "退出登录";
  } else if (page == "history") {
    if (action == "restore") {
      if (entry.object_kind == kCategory) return "恢复了栏目" + NameOf(entry);
      if (entry.object_kind == kAccount) return "恢复了管理员" + NameOf(entry);
    }
  } else if (page == "init") {
    if (action == "create") return "建站时新建管理员" + NameOf(entry);
  } else if (page == "command") {
    if (action == "import") return "导入了站点的数据";
    if (action == "repair") return "修复了栏目的路径和下级列表等站点数据";
    if (action == "prune") {
      const auto detail = DetailOf(entry);
      const std::optional<Value> before = Member(detail, "before");
      const std::optional<Value> removed = Member(detail, "removed");
      // Both members, as PruneBefore writes them, are needed for this wording; otherwise the
      // generic form is used.
      if (before && removed) {
        return "删除了 " + LocalMinute(before->ToText()) + " 之前的 " + removed->ToText() +
               " 条记录";
      }
    }
  }
  return "";
}

}  // namespace

bool UseTimeZone(std::string_view zone) {
  std::string tz;
  if (zone == "UTC") {
    // "UTC" needs no zone file: "UTC0" is a POSIX rule that the C library reads by itself.
    tz = "UTC0";
  } else if (IsZoneFile(zone)) {
    tz = std::string(zone);
  } else {
    return false;
  }
  if (setenv("TZ", tz.c_str(), 1) != 0) return false;
  // localtime_r isn't required to look at TZ itself, so the new value is applied here.
  tzset();
  return true;
}

std::string LocalMinute(std::string_view stored_time) {
  // "YYYY-MM-DDTHH:MM:SS.ffffffZ"; seconds and their fraction don't show.
  if (stored_time.size() < 20 || stored_time.back() != 'Z') return std::string(stored_time);
  const std::optional<std::tm> utc = ReadDateTime(stored_time.substr(0, 19), 'T');
  if (!utc) return std::string(stored_time);
  // timegm may normalize the fields it is given, so it works on a copy. It reads them as UTC,
  // where mktime would take them as local time.
  std::tm fields = *utc;
  const std::time_t t = timegm(&fields);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::string(stored_time);
  char text[64];
  // With Asia/Shanghai set, "2026-12-21T02:32:08.000000Z" gives "2026-12-21 10:32".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

std::optional<std::string> StoredTimeOfLocal(std::string_view text) {
  std::optional<std::tm> local = ReadDateTime(text, ' ');
  if (!local) return std::nullopt;
  local->tm_isdst = -1;  // the zone's rule for that day decides
  const std::time_t t = std::mktime(&*local);
  // mktime reports failure as -1.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // With Asia/Shanghai set, "2026-12-21" is local midnight and is stored as 2026-12-20T16:00:00
  // UTC.
  return StoredTime(std::chrono::system_clock::from_time_t(t));
}

std::string Sentence(const Entry& entry) {
  const std::string when = LocalMinute(entry.changed_at);
  // An ended session is worded apart from Deed because its subject is the session's account, not
  // the actor.
  if (entry.page == "session" && entry.action == "ended") {
    const std::string& name = entry.object_name.empty() ? entry.user_name : entry.object_name;
    return name + " 的会话 在 " + when + " 因密码修改而结束";
  }
  const std::string deed = Deed(entry);
  const std::string actor = ActorText(entry);
  if (!deed.empty()) return actor + " 在 " + when + " " + deed;
  // Keeps an entry of an unknown kind readable, in the form "page/action kind id".
  return actor + " 在 " + when + " " + entry.page + "/" + entry.action + " " + entry.object_kind +
         " " + std::to_string(entry.object_id);
}

}  // namespace quillmark::history
