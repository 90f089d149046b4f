// Sign-in sessions, kept in the site database (table qm_sessions) so that
// several hosts on one database share them.
//
// A session id is 256 random bits, sent to the browser base64url-encoded in
// the cookie; the database holds only its BLAKE2b hash, so a copy of the
// table signs nobody in. Sessions end after 30 idle minutes, 8 hours after
// sign-in, at sign-out, when their account is deleted, or when their
// account's password changes anywhere but through the session itself: each
// session keeps a tag of the stored password hash it knew. A session ended
// by a password change is recorded in the history when it is found ended,
// in the transaction that deletes it.
#ifndef QUILLMARK_ACCOUNTS_SESSION_STORE_H_
#define QUILLMARK_ACCOUNTS_SESSION_STORE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "quillmark/value.h"

namespace quillmark::accounts {

struct SessionPolicy {
  std::chrono::seconds idle_timeout{30 * 60};
  std::chrono::seconds absolute_timeout{8 * 60 * 60};
  // last_seen is written at most this often, not on every request.
  std::chrono::seconds touch_interval{60};
};

// The signed-in administrator, as the account row holds it now.
struct SessionUser {
  int64_t user_id = 0;
  Value user_power;  // what the page reads as session "userpower"
  std::string user_name;
  std::string true_name;
  // Messages waiting to be shown once on the session's next page.
  std::vector<std::string> notices;
};

// Seconds since the epoch, the unit of the stored times.
int64_t UnixNow();

class SessionStore {
 public:
  // Needs an open connection on a database with the host tables.
  SessionStore(data::Connection& conn, SessionPolicy policy);

  // Starts a session for the account; returns the id for the cookie.
  std::string Create(int64_t user_id, int64_t now);
  // After the session itself changed its account's password: it goes on
  // under the new one (every other session of the account ends).
  void KeepThroughPasswordChange(std::string_view id, int64_t user_id);
  // The account of a live session, or nullopt for an unknown, malformed or
  // expired id (an expired row is deleted) or a deleted account. A session
  // its account's password change ended is deleted with its history entry,
  // naming `client` (the finding request's address); throws DatabaseError
  // when either can't be written.
  std::optional<SessionUser> Find(std::string_view id, int64_t now, std::string_view client = {});
  // Reads the account's names and power again (after a page changed them).
  void Refresh(SessionUser& user);
  // Keeps messages for the session's next page, in place of any waiting.
  void SetNotices(std::string_view id, std::span<const std::string> notices);
  // Drops the messages once they are shown.
  void ClearNotices(std::string_view id);
  // Ends the session; the account it was of, or nullopt for an id no row
  // had (no error).
  std::optional<int64_t> Delete(std::string_view id);
  // Deletes every expired row, and messages kept for no session.
  void DeleteExpired(int64_t now);
  // The sessions not expired at `now`, of every host on the database.
  int64_t CountLive(int64_t now);

 private:
  std::string StoredPassword(int64_t user_id);

  data::Connection& conn_;
  SessionPolicy policy_;
};

// A fresh session id: 32 random bytes, base64url without padding (43 chars).
std::string NewSessionId();
// True for a text that can be such an id (43 base64url characters).
bool IsWellFormedSessionId(std::string_view id);
// The hex BLAKE2b-256 hash of a text, as stored in place of the id.
std::string HashForStorage(std::string_view text);
// The tag a session keeps of its account's stored password hash.
std::string PasswordTag(std::string_view stored_password);

// Writes, on `conn` and inside its open transaction, the history entry of a
// change to a session of the account, made as the account from `client`:
// the account is both the entry's object and its actor.
void WriteSessionEntry(data::Connection& conn, std::string_view page, std::string_view action,
                       int64_t user_id, std::string_view client, std::string_view note = {});

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_SESSION_STORE_H_
