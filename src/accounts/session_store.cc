#include "accounts/session_store.h"

#include <sodium.h>

#include "data/recordset.h"
#include "data/sql_values.h"
#include "history/history.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"

namespace quillmark::accounts {

namespace {

constexpr size_t kIdBytes = 32;
constexpr size_t kIdChars = 43;  // base64url of 32 bytes, no padding

// The messages as one text: each with "\\" and newline escaped, joined by
// newlines.
std::string EncodeNotices(std::span<const std::string> notices) {
  std::string out;
  for (size_t i = 0; i < notices.size(); ++i) {
    if (i > 0) out += '\n';
    for (char c : notices[i]) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
  }
  return out;
}

std::vector<std::string> DecodeNotices(std::string_view text) {
  std::vector<std::string> notices(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      notices.emplace_back();
    } else if (c == '\\' && i + 1 < text.size()) {
      notices.back() += text[++i] == 'n' ? '\n' : text[i];
    } else {
      notices.back() += c;
    }
  }
  return notices;
}

}  // namespace

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NewSessionId() {
  passwords::EnsureSodium();
  unsigned char bytes[kIdBytes];
  randombytes_buf(bytes, sizeof bytes);
  char out[sodium_base64_ENCODED_LEN(kIdBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, bytes, sizeof bytes,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(out);
}

bool IsWellFormedSessionId(std::string_view id) {
  if (id.size() != kIdChars) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string PasswordTag(std::string_view stored_password) {
  // Half the hash is plenty to tell two stored hashes apart.
  return HashForStorage(stored_password).substr(0, 32);
}

std::string HashForStorage(std::string_view text) {
  passwords::EnsureSodium();
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  char hex[crypto_generichash_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(hex);
}

SessionStore::SessionStore(data::Connection& conn, SessionPolicy policy)
    : conn_(conn), policy_(policy) {}

std::string SessionStore::Create(int64_t user_id, int64_t now) {
  std::string id = NewSessionId();
  conn_.Execute(
      "insert into qm_sessions (id_hash, user_id, created_at, last_seen, password_tag) values "
      "(?, ?, ?, ?, ?)",
      {Value(HashForStorage(id)), Value(user_id), Value(now), Value(now),
       Value(PasswordTag(StoredPassword(user_id)))});
  return id;
}

void SessionStore::KeepThroughPasswordChange(std::string_view id, int64_t user_id) {
  if (!IsWellFormedSessionId(id)) return;
  conn_.Execute("update qm_sessions set password_tag = ? where id_hash = ? and user_id = ?",
                {Value(PasswordTag(StoredPassword(user_id))), Value(HashForStorage(id)),
                 Value(user_id)});
}

std::string SessionStore::StoredPassword(int64_t user_id) {
  data::Recordset rs =
      conn_.Query("select user_password from ywusers where user_id = ?", {Value(user_id)});
  return rs.Eof() ? std::string() : rs.Field(0).ToText();
}

std::optional<SessionUser> SessionStore::Find(std::string_view id, int64_t now,
                                              std::string_view client) {
  if (!IsWellFormedSessionId(id)) return std::nullopt;
  std::string hash = HashForStorage(id);
  data::Recordset rs = conn_.Query(
      "select s.created_at as created_at, s.last_seen as last_seen, u.user_id as account_id, "
      "u.user_power as user_power, u.user_name as user_name, u.true_name as true_name, "
      "n.notices as notices, u.user_password as user_password, s.password_tag as password_tag "
      "from qm_sessions s left join ywusers u on u.user_id = s.user_id "
      "left join qm_session_notices n on n.id_hash = s.id_hash where s.id_hash = ?",
      {Value(hash)});
  if (rs.Eof()) return std::nullopt;
  int64_t created = data::ToInt64(rs.Field("created_at"));
  int64_t last_seen = data::ToInt64(rs.Field("last_seen"));
  bool account_gone = rs.Field("account_id").IsNull();
  bool expired = now - last_seen >= policy_.idle_timeout.count() ||
                 now - created >= policy_.absolute_timeout.count();
  SessionUser user;
  // A session made before sessions knew their password takes the current
  // one as its own; any other that knew another password has ended.
  std::optional<std::string> adopt_tag;
  bool password_changed = false;
  if (!account_gone) {
    const std::string tag = PasswordTag(rs.Field("user_password").ToText());
    const Value& known = rs.Field("password_tag");
    if (known.IsNull()) {
      adopt_tag = tag;
    } else {
      password_changed = known.ToText() != tag;
    }
    user.user_id = data::ToInt64(rs.Field("account_id"));
    const Value& power = rs.Field("user_power");
    user.user_power = power.IsNull() ? Value() : power;
    user.user_name = rs.Field("user_name").ToText();
    user.true_name = rs.Field("true_name").ToText();
    const Value& notices = rs.Field("notices");
    if (!notices.IsNull()) user.notices = DecodeNotices(notices.ToText());
  }
  rs.Close();
  if (expired || account_gone || password_changed) {
    // Only a session that would have gone on is ended by the password
    // change; and only the request whose delete took the row records it.
    const bool record = password_changed && !expired;
    std::optional<data::Transaction> transaction;
    if (record) transaction.emplace(conn_);
    const int64_t deleted =
        conn_.Execute("delete from qm_sessions where id_hash = ?", {Value(hash)});
    if (!user.notices.empty()) ClearNotices(id);
    if (record) {
      if (deleted > 0) {
        WriteSessionEntry(conn_, "session", "ended", user.user_id, client,
                          history::kPasswordChanged);
      }
      transaction->Commit();
    }
    return std::nullopt;
  }
  // Best effort: a database that can't take the write just now (its write
  // lock held past the busy timeout, a full disk, a read-only file) costs
  // the session some idle time, or its tag until the next request, not the
  // page it asked for.
  try {
    if (adopt_tag) {
      conn_.Execute(
          "update qm_sessions set password_tag = ? where id_hash = ? and password_tag is null",
          {Value(*adopt_tag), Value(hash)});
    }
    if (now - last_seen >= policy_.touch_interval.count()) {
      conn_.Execute("update qm_sessions set last_seen = ? where id_hash = ?",
                    {Value(now), Value(hash)});
    }
  } catch (const DatabaseError&) {
  }
  return user;
}

void SessionStore::Refresh(SessionUser& user) {
  data::Recordset rs =
      conn_.Query("select user_power, user_name, true_name from ywusers where user_id = ?",
                  {Value(user.user_id)});
  if (rs.Eof()) return;
  const Value& power = rs.Field("user_power");
  user.user_power = power.IsNull() ? Value() : power;
  user.user_name = rs.Field("user_name").ToText();
  user.true_name = rs.Field("true_name").ToText();
}

void SessionStore::SetNotices(std::string_view id, std::span<const std::string> notices) {
  if (notices.empty()) return ClearNotices(id);
  if (!IsWellFormedSessionId(id)) return;
  conn_.Execute(
      "insert into qm_session_notices (id_hash, notices) values (?, ?) "
      "on conflict (id_hash) do update set notices = excluded.notices",
      {Value(HashForStorage(id)), Value(EncodeNotices(notices))});
}

void SessionStore::ClearNotices(std::string_view id) {
  if (!IsWellFormedSessionId(id)) return;
  conn_.Execute("delete from qm_session_notices where id_hash = ?", {Value(HashForStorage(id))});
}

std::optional<int64_t> SessionStore::Delete(std::string_view id) {
  if (!IsWellFormedSessionId(id)) return std::nullopt;
  const Value hash(HashForStorage(id));
  std::optional<int64_t> account;
  data::Recordset rs =
      conn_.Query("delete from qm_sessions where id_hash = ? returning user_id", {hash});
  if (!rs.Eof()) account = data::ToInt64(rs.Field(0));
  rs.Close();
  conn_.Execute("delete from qm_session_notices where id_hash = ?", {hash});
  return account;
}

void SessionStore::DeleteExpired(int64_t now) {
  conn_.Execute(
      "delete from qm_sessions where last_seen <= ? or created_at <= ?",
      {Value(now - policy_.idle_timeout.count()), Value(now - policy_.absolute_timeout.count())});
  conn_.Execute(
      "delete from qm_session_notices where id_hash not in (select id_hash from qm_sessions)");
}

int64_t SessionStore::CountLive(int64_t now) {
  // The rows DeleteExpired would keep.
  data::Recordset rs = conn_.Query(
      "select count(*) from qm_sessions where last_seen > ? and created_at > ?",
      {Value(now - policy_.idle_timeout.count()), Value(now - policy_.absolute_timeout.count())});
  return data::ToInt64(rs.Field(0));
}

void WriteSessionEntry(data::Connection& conn, std::string_view page, std::string_view action,
                       int64_t user_id, std::string_view client, std::string_view note) {
  data::Recordset rs =
      conn.Query("select user_name from ywusers where user_id = ?", {Value(user_id)});
  const std::string name = rs.Eof() ? std::string() : rs.Field(0).ToText();
  rs.Close();
  history::WriteEntry(conn, {.user_id = user_id, .name = name, .address = std::string(client)},
                      {.page = std::string(page),
                       .action = std::string(action),
                       .object_kind = std::string(history::kAccount),
                       .object_id = user_id,
                       .object_name = name,
                       .note = std::string(note)});
}

}  // namespace quillmark::accounts
