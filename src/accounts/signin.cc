#include "accounts/signin.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "accounts/account_names.h"
#include "accounts/session_store.h"
#include "data/recordset.h"
#include "data/sql_values.h"
#include "history/history.h"
#include "passwords/passwords.h"

namespace quillmark::accounts {

namespace {

constexpr std::string_view kSiteKey = "site";

struct FailureCount {
  int64_t failures = 0;
  int64_t last_failure = 0;
};

// Names are stored hashed: a password typed into the name field by mistake
// must not end up in the table. The NUL keeps "a"+"bc" apart from "ab"+"c".
std::string PairKey(std::string_view name, std::string_view client) {
  std::string both(name);
  both += '\0';
  both += client;
  return "pair:" + HashForStorage(both);
}
std::string AddressKey(std::string_view client) { return "addr:" + HashForStorage(client); }

// The key's count, or none when it is missing or older than `forget_before`.
FailureCount ReadFailures(data::Connection& conn, const std::string& key, int64_t forget_before) {
  data::Recordset rs = conn.Query(
      "select failures, last_failure from qm_signin_failures where id = ?", {Value(key)});
  if (rs.Eof()) return {};
  FailureCount count{data::ToInt64(rs.Field("failures")), data::ToInt64(rs.Field("last_failure"))};
  if (count.last_failure < forget_before) return {};
  return count;
}

// One more failure, and the count it makes; a count older than
// `forget_before` starts again at 1. One statement, so that parallel
// attempts on any host each get a count of their own.
int64_t AddFailure(data::Connection& conn, const std::string& key, int64_t now,
                   int64_t forget_before) {
  data::Recordset rs = conn.Query(
      "insert into qm_signin_failures (id, failures, last_failure) values (?, 1, ?) on conflict "
      "(id) do update set failures = case when "
      "qm_signin_failures.last_failure < ? then 1 else qm_signin_failures.failures + 1 end, "
      "last_failure = ? returning failures",
      {Value(key), Value(now), Value(forget_before), Value(now)});
  return data::ToInt64(rs.Field(0));
}

// Takes back a failure counted for an attempt that turned out not to be one.
void TakeBackFailure(data::Connection& conn, const std::string& key) {
  conn.Execute("update qm_signin_failures set failures = failures - 1 where id = ? and failures > 0",
               {Value(key)});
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

bool IsHashed(std::string_view stored) { return stored.starts_with("$argon2"); }

// The wait after `failures`, of which `free` cost none.
int64_t DelaySeconds(const SigninPolicy& policy, int64_t failures, int free) {
  int64_t over = failures - free;
  if (over < 0) return 0;
  int64_t delay = policy.name_base_delay.count();
  int64_t max = policy.name_max_delay.count();
  for (int64_t i = 0; i < over && delay < max; ++i) delay *= 2;
  return std::min(delay, max);
}

// One budget of failures (a name and address, or an address).
struct Budget {
  std::string key;
  int free;
  int64_t forget_before;
};

// Counts the attempt against the budget before its password is checked;
// 0 when it may go on, else the seconds it must wait (and it is not
// counted). The count answered tells whether others got in first: past the
// free failures only the first attempt after a wait goes on.
int64_t Charge(data::Connection& conn, const Budget& budget, const SigninPolicy& policy,
               int64_t now) {
  const FailureCount before = ReadFailures(conn, budget.key, budget.forget_before);
  const int64_t delay = DelaySeconds(policy, before.failures, budget.free);
  if (delay > 0 && now < before.last_failure + delay) return before.last_failure + delay - now;
  const int64_t after = AddFailure(conn, budget.key, now, budget.forget_before);
  if (after <= budget.free || after == before.failures + 1) return 0;
  TakeBackFailure(conn, budget.key);
  return std::max<int64_t>(1, DelaySeconds(policy, after - 1, budget.free));
}

}  // namespace

SigninResult SignIn(data::Connection& conn, std::string_view typed_name,
                    std::string_view password, std::string_view client,
                    const SigninPolicy& policy, int64_t now, const Sleeper& sleep) {
  std::string_view name = TrimSpaces(typed_name);
  const std::string site_key(kSiteKey);

  if (FailureCount site = ReadFailures(conn, site_key, now - policy.site_window.count());
      site.failures > policy.free_failures_site) {
    auto delay = std::min({policy.site_step * (site.failures - policy.free_failures_site),
                           policy.site_max_delay, std::chrono::milliseconds(2000)});
    if (sleep) sleep(delay);
  }
  const Budget pair{PairKey(name, client), policy.free_failures_per_name,
                    now - policy.name_memory.count()};
  const Budget address{AddressKey(client), policy.free_failures_per_address,
                       now - policy.address_window.count()};
  if (int64_t wait = Charge(conn, pair, policy, now); wait > 0) {
    return {SigninOutcome::kThrottled, 0, wait};
  }
  if (int64_t wait = Charge(conn, address, policy, now); wait > 0) {
    TakeBackFailure(conn, pair.key);
    return {SigninOutcome::kThrottled, 0, wait};
  }

  // The account of that name, looked up even without a password: a failure
  // names the account it was against.
  bool known = false;
  int64_t user_id = 0;
  std::string stored;
  if (!name.empty()) {
    data::Recordset rs = conn.Query(
        "select user_id, user_password from ywusers where user_name = ? order by user_id",
        {Value(std::string(name))});
    if (!rs.Eof()) {
      known = true;
      user_id = data::ToInt64(rs.Field("user_id"));
      stored = rs.Field("user_password").ToText();
    }
  }
  bool matched = false;
  if (!password.empty()) {
    if (known) {
      matched = passwords::Verify(stored, password);
      // A plain-text row compares at once; spend the hashing time anyway.
      if (!IsHashed(stored)) passwords::Verify(DummyHash(), password);
    } else {
      passwords::Verify(DummyHash(), password);
    }
  }

  if (!matched) {
    // The pair's and the address's failures were counted before the check,
    // so that no entry's trouble buys a guess; the site's count lands with
    // the entry. The entry names the typed name only by the pair's key.
    data::Transaction transaction(conn);
    AddFailure(conn, site_key, now, now - policy.site_window.count());
    history::WriteEntry(conn, {.user_id = 0, .name = {}, .address = std::string(client)},
                        {.page = "login",
                         .action = "failed",
                         .object_kind = std::string(history::kAccount),
                         .object_id = user_id,
                         .object_name = pair.key});
    transaction.Commit();
    return {SigninOutcome::kWrongCredentials, 0, 0};
  }
  conn.Execute("delete from qm_signin_failures where id = ?", {Value(pair.key)});
  TakeBackFailure(conn, address.key);
  if (passwords::NeedsRehash(stored)) {
    // Guarded by the old value: a password changed meanwhile is kept. The
    // account's sessions knew the old hash; it is the same password.
    const std::string rehashed = passwords::Hash(password);
    if (conn.Execute("update ywusers set user_password = ? where user_id = ? and user_password = ?",
                     {Value(rehashed), Value(user_id), Value(stored)}) > 0) {
      conn.Execute(
          "update qm_sessions set password_tag = ? where user_id = ? and password_tag = ?",
          {Value(PasswordTag(rehashed)), Value(user_id), Value(PasswordTag(stored))});
    }
  }
  return {SigninOutcome::kSignedIn, user_id, 0};
}

SigninResult CheckPassword(data::Connection& conn, int64_t user_id, std::string_view password,
                           std::string_view client, const SigninPolicy& policy, int64_t now) {
  data::Recordset rs = conn.Query("select user_name, user_password from ywusers where user_id = ?",
                                  {Value(user_id)});
  if (rs.Eof()) return {SigninOutcome::kWrongCredentials, 0, 0};
  const std::string name = rs.Field("user_name").ToText();
  const std::string stored = rs.Field("user_password").ToText();
  rs.Close();
  const Budget pair{PairKey(TrimSpaces(name), client), policy.free_failures_per_name,
                    now - policy.name_memory.count()};
  if (int64_t wait = Charge(conn, pair, policy, now); wait > 0) {
    return {SigninOutcome::kThrottled, 0, wait};
  }
  if (password.empty() || !passwords::Verify(stored, password)) {
    return {SigninOutcome::kWrongCredentials, 0, 0};
  }
  conn.Execute("delete from qm_signin_failures where id = ?", {Value(pair.key)});
  return {SigninOutcome::kSignedIn, user_id, 0};
}

}  // namespace quillmark::accounts
