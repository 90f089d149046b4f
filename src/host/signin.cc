#include "host/signin.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "data/recordset.h"
#include "host/session_store.h"
#include "host/sql_values.h"
#include "passwords/passwords.h"

namespace quillmark::host {

namespace {

constexpr std::string_view kSiteKey = "site";

struct FailureCount {
  int64_t failures = 0;
  int64_t last_failure = 0;
};

// Names are stored hashed: a password typed into the name field by mistake
// must not end up in the table.
std::string NameKey(std::string_view name) { return "name:" + HashForStorage(name); }

std::string_view TrimSpaces(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::optional<FailureCount> ReadFailures(data::Connection& conn, const std::string& key) {
  data::Recordset rs = conn.Query(
      "select failures, last_failure from qm_signin_failures where id = ?", {Value(key)});
  if (rs.Eof()) return std::nullopt;
  return FailureCount{ToInt64(rs.Field("failures")), ToInt64(rs.Field("last_failure"))};
}

// One more failure; a count older than `forget_before` starts again at 1.
void RecordFailure(data::Connection& conn, const std::string& key, int64_t now,
                   int64_t forget_before) {
  conn.Execute(
      "insert into qm_signin_failures (id, failures, last_failure) values (?, 1, ?) on conflict "
      "(id) do update set failures = case when "
      "qm_signin_failures.last_failure < ? then 1 else qm_signin_failures.failures + 1 end, "
      "last_failure = ?",
      {Value(key), Value(now), Value(forget_before), Value(now)});
}

// A hash of nothing anyone knows, checked against when the name is unknown
// so that unknown names take as long as known ones.
const std::string& DummyHash() {
  static const std::string hash = [] {
    unsigned char secret[16];
    randombytes_buf(secret, sizeof secret);
    char hex[sizeof secret * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, secret, sizeof secret);
    return passwords::Hash(hex);
  }();
  return hash;
}

// Attempts for one name are taken one at a time in this process, so a burst
// of parallel guesses can't all pass the failure check before any of them is
// counted. Striped: a few names share a lock, no table grows.
std::mutex& NameLock(const std::string& name_key) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(name_key) % locks.size()];
}

bool IsHashed(std::string_view stored) { return stored.starts_with("$argon2"); }

int64_t NameDelaySeconds(const SigninPolicy& policy, int64_t failures) {
  int64_t over = failures - policy.free_failures_per_name;
  if (over < 0) return 0;
  int64_t delay = policy.name_base_delay.count();
  int64_t max = policy.name_max_delay.count();
  for (int64_t i = 0; i < over && delay < max; ++i) delay *= 2;
  return std::min(delay, max);
}

}  // namespace

SigninResult SignIn(data::Connection& conn, std::string_view typed_name,
                    std::string_view password, const SigninPolicy& policy, int64_t now,
                    const Sleeper& sleep) {
  std::string_view name = TrimSpaces(typed_name);
  const std::string name_key = NameKey(name);
  const std::string site_key(kSiteKey);

  if (auto site = ReadFailures(conn, site_key);
      site && site->last_failure >= now - policy.site_window.count() &&
      site->failures > policy.free_failures_site) {
    auto delay = std::min(policy.site_step * (site->failures - policy.free_failures_site),
                          policy.site_max_delay);
    if (sleep) sleep(delay);
  }
  std::lock_guard<std::mutex> one_at_a_time(NameLock(name_key));
  if (auto counted = ReadFailures(conn, name_key);
      counted && counted->last_failure >= now - policy.name_memory.count()) {
    int64_t wait = NameDelaySeconds(policy, counted->failures);
    if (wait > 0 && now < counted->last_failure + wait) {
      return {SigninOutcome::kThrottled, 0};
    }
  }

  bool matched = false;
  int64_t user_id = 0;
  std::string stored;
  if (!password.empty()) {
    data::Recordset rs = conn.Query(
        "select user_id, user_password from ywusers where user_name = ? order by user_id",
        {Value(std::string(name))});
    if (!rs.Eof() && !name.empty()) {
      user_id = ToInt64(rs.Field("user_id"));
      stored = rs.Field("user_password").ToText();
      rs.Close();
      matched = passwords::Verify(stored, password);
      // A plain-text row compares at once; spend the hashing time anyway.
      if (!IsHashed(stored)) passwords::Verify(DummyHash(), password);
    } else {
      rs.Close();
      passwords::Verify(DummyHash(), password);
    }
  }

  if (!matched) {
    RecordFailure(conn, name_key, now, now - policy.name_memory.count());
    RecordFailure(conn, site_key, now, now - policy.site_window.count());
    return {SigninOutcome::kWrongCredentials, 0};
  }
  conn.Execute("delete from qm_signin_failures where id = ?", {Value(name_key)});
  if (passwords::NeedsRehash(stored)) {
    // Guarded by the old value: a password changed meanwhile is kept.
    conn.Execute("update ywusers set user_password = ? where user_id = ? and user_password = ?",
                 {Value(passwords::Hash(password)), Value(user_id), Value(stored)});
  }
  return {SigninOutcome::kSignedIn, user_id};
}

}  // namespace quillmark::host
