#include "accounts/account_names.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "accounts/rule_error.h"
#include "data/recordset.h"
#include "data/sql_values.h"

namespace quillmark::accounts {
namespace {

// Serialises the writers of qm_account_names across hosts, so a key
// recomputed after a rename is never overwritten by one read before it.
constexpr int64_t kAccountNamesLock = 0x51'4D'41'43'4E'41'4D'45;

// Rows per insert when many keys are written at once: few round trips, and
// far below either engine's limit on bound parameters.
constexpr size_t kKeysPerInsert = 500;

struct AccountKey {
  int64_t user_id;
  std::string name_key;
};

const utf8proc_uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

bool IsInvisible(utf8proc_int32_t c) {
  if (c == '\t') return true;
  const utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// The character that starts at `text[at]` and its length in bytes; -1 and
// one byte where no UTF-8 character starts.
std::pair<utf8proc_int32_t, size_t> CharacterAt(std::string_view text, size_t at) {
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(Bytes(text.substr(at)), static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  if (length <= 0) return {-1, 1};
  return {c, static_cast<size_t>(length)};
}

RuleError BrokenRuleError(std::string_view name) {
  switch (AccountNameBreach(name).value_or(NameBreach::kInvisible)) {
    case NameBreach::kControl:
      return RuleError("用户名不能包含换行等控制字符：「" + ShownName(name) + "」");
    case NameBreach::kTooLong:
      // Not quoted: it may be any length.
      return RuleError("用户名最多 " + std::to_string(kMaxNameLength) + " 个字");
    default:
      return RuleError("用户名不能包含制表符或看不见的格式字符：「" + ShownName(name) + "」");
  }
}

RuleError LookAlikeError(std::string_view name, std::string_view other, bool same_list) {
  return RuleError("用户名「" + ShownName(name) + "」与" +
                   (same_list ? "同一批的用户名「" : "已有的用户名「") + ShownName(other) +
                   "」只差大小写或全角半角，容易混淆，请换一个");
}

bool NameInUse(data::Connection& conn, std::string_view name) {
  data::Recordset rs =
      conn.Query("select count(*) from ywusers where user_name = ?", {Value(name)});
  return data::ToInt64(rs.Field(0)) > 0;
}

// The name of an account other than `own_id` whose key is `key`. Its key
// is checked against its current name, so a key left behind by a rename
// outside the pages names no one.
std::optional<std::string> LookAlikeOf(data::Connection& conn, const std::string& key,
                                       std::optional<int64_t> own_id) {
  data::Recordset rs = conn.Query(
      "select u.user_id, u.user_name from qm_account_names k join ywusers u "
      "on u.user_id = k.user_id where k.name_key = ? order by u.user_id",
      {Value(key)});
  for (; !rs.Eof(); rs.MoveNext()) {
    if (own_id && data::ToInt64(rs.Field(0)) == *own_id) continue;
    std::string name = rs.Field(1).ToText();
    if (NameKey(name) == key) return name;
  }
  return std::nullopt;
}

void WriteKeys(data::Connection& conn, const std::vector<AccountKey>& keys) {
  for (size_t begin = 0; begin < keys.size(); begin += kKeysPerInsert) {
    const size_t end = std::min(keys.size(), begin + kKeysPerInsert);
    std::string sql = "insert into qm_account_names (user_id, name_key) values ";
    std::vector<Value> params;
    params.reserve(2 * (end - begin));
    for (size_t i = begin; i < end; ++i) {
      sql += i == begin ? "(?, ?)" : ", (?, ?)";
      params.emplace_back(keys[i].user_id);
      params.emplace_back(keys[i].name_key);
    }
    sql += " on conflict (user_id) do update set name_key = excluded.name_key";
    conn.Execute(sql, params);
  }
}

void DropGoneKeys(data::Connection& conn) {
  conn.Execute(
      "delete from qm_account_names where not exists "
      "(select 1 from ywusers u where u.user_id = qm_account_names.user_id)");
}

}  // namespace

std::string CleanName(std::string_view name) {
  // The removed characters are ASCII, and no byte of a multi-byte UTF-8
  // sequence equals one, so removing bytes removes exactly those characters.
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ',' || c == ' ' || c == '\0' || c == '(') continue;
    out.push_back(c);
  }
  return out;
}

std::string_view TrimSpaces(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> SplitNameList(std::string list) {
  list += ' ';
  std::string text;
  text.reserve(list.size());
  for (char c : list) {
    if (c == '|') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find("\r\n", start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 2;
  }
}

std::string ShownName(std::string_view name) {
  std::string out;
  for (size_t at = 0; at < name.size();) {
    const auto [c, length] = CharacterAt(name, at);
    char number[16];
    if (c < 0) {
      std::snprintf(number, sizeof number, "[0x%02X]", static_cast<unsigned char>(name[at]));
      out += number;
    } else if (IsInvisible(c) || utf8proc_category(c) == UTF8PROC_CATEGORY_CC) {
      std::snprintf(number, sizeof number, "[U+%04X]", static_cast<unsigned>(c));
      out += number;
    } else {
      out.append(name.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string NameKey(std::string_view name) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(
      Bytes(name), static_cast<utf8proc_ssize_t>(name.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE |
                                     UTF8PROC_CASEFOLD | UTF8PROC_IGNORE));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (length < 0 || mapped == nullptr) return std::string(name);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<size_t>(length));
}

std::optional<NameBreach> AccountNameBreach(std::string_view name) {
  const std::optional<NameBreach> breach = NameTextBreach(name, kMaxNameLength);
  if (breach == NameBreach::kBlank) return std::nullopt;
  return breach;
}

bool BreaksNameRule(std::string_view name) { return AccountNameBreach(name).has_value(); }

void CheckNewNames(data::Connection& conn, std::span<const std::string> names) {
  std::vector<std::pair<std::string_view, std::string>> batch;  // new names and their keys
  for (const std::string& name : names) {
    if (TrimSpaces(name).empty() || NameInUse(conn, name)) continue;
    if (BreaksNameRule(name)) throw BrokenRuleError(name);
    std::string key = NameKey(name);
    if (std::optional<std::string> other = LookAlikeOf(conn, key, std::nullopt)) {
      throw LookAlikeError(name, *other, false);
    }
    for (const auto& [earlier, earlier_key] : batch) {
      if (earlier_key == key && earlier != name) throw LookAlikeError(name, earlier, true);
    }
    batch.emplace_back(name, std::move(key));
  }
}

// The save renames the account only when the name differs from its stored
// one and no other account has it exactly.
void CheckRename(data::Connection& conn, int64_t id, std::string_view name) {
  if (name.empty()) return;
  data::Recordset rs = conn.Query("select user_name from ywusers where user_id = ?", {Value(id)});
  if (rs.Eof()) return;
  const std::string stored = rs.Field(0).ToText();
  rs.Close();
  if (name == stored || NameInUse(conn, name)) return;
  if (BreaksNameRule(name)) throw BrokenRuleError(name);
  if (std::optional<std::string> other = LookAlikeOf(conn, NameKey(name), id)) {
    throw LookAlikeError(name, *other, false);
  }
}

void KeepAccountNames(data::Connection& conn, std::optional<int64_t> changed_id) {
  data::Transaction transaction(conn);
  conn.driver().LockUntilTransactionEnds(kAccountNamesLock);
  std::vector<AccountKey> keys;
  {
    data::Recordset rs = conn.Query(
        "select u.user_id, u.user_name from ywusers u where u.user_id = ? or not exists "
        "(select 1 from qm_account_names k where k.user_id = u.user_id) order by u.user_id",
        {changed_id ? Value(*changed_id) : Value::Null()});
    for (; !rs.Eof(); rs.MoveNext()) {
      keys.push_back({data::ToInt64(rs.Field(0)), NameKey(rs.Field(1).ToText())});
    }
  }
  DropGoneKeys(conn);
  WriteKeys(conn, keys);
  transaction.Commit();
}

void FillAccountNames(data::Connection& conn) {
  data::Transaction transaction(conn);
  conn.driver().LockUntilTransactionEnds(kAccountNamesLock);
  std::vector<AccountKey> keys;
  {
    data::Recordset rs = conn.Query(
        "select u.user_id, u.user_name, k.name_key from ywusers u "
        "left join qm_account_names k on k.user_id = u.user_id order by u.user_id");
    for (; !rs.Eof(); rs.MoveNext()) {
      std::string key = NameKey(rs.Field(1).ToText());
      const Value& stored = rs.Field(2);
      if (stored.IsNull() || stored.ToText() != key) {
        keys.push_back({data::ToInt64(rs.Field(0)), std::move(key)});
      }
    }
  }
  DropGoneKeys(conn);
  WriteKeys(conn, keys);
  transaction.Commit();
}

}  // namespace quillmark::accounts
