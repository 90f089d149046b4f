// Sign-in of an administrator by name and password.
//
// Failures are counted, in table qm_signin_failures so that every host on
// the database shares them, per typed name and client address (known names
// or not, so the counts reveal nothing) and per client address; past a few
// failures that pair, or past many that address, waits a doubling time
// before its next attempt is checked at all. So a guesser slows himself,
// while the owner, from another address, signs in at once. Each attempt is
// counted before its password is checked, in one statement that increments
// and answers the count, so a burst on several hosts gets no more checks
// than the free ones. Past many failures site-wide every attempt is slowed
// a little, as a last resort. Unknown names cost the same password check as
// known ones; typed names are kept only as their hashes.
#ifndef QUILLMARK_ACCOUNTS_SIGNIN_H_
#define QUILLMARK_ACCOUNTS_SIGNIN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "data/connection.h"

namespace quillmark::accounts {

struct SigninPolicy {
  // Failures of one typed name from one address before it has to wait; then
  // 1, 2, 4 ... × base, at most max. The count is forgotten after `memory`
  // without a failure.
  int free_failures_per_name = 5;
  std::chrono::seconds name_base_delay{1};
  std::chrono::seconds name_max_delay{15 * 60};
  std::chrono::seconds name_memory{24 * 60 * 60};
  // Failures from one address, whatever the names, before it waits the same
  // way; forgotten after `address_window` without one.
  int free_failures_per_address = 50;
  std::chrono::seconds address_window{15 * 60};
  // Site-wide failures before every attempt is slowed, by step per failure
  // over the threshold, at most max (never more than 2 s); forgotten after
  // window without one.
  int free_failures_site = 100;
  std::chrono::milliseconds site_step{20};
  std::chrono::milliseconds site_max_delay{2000};
  std::chrono::seconds site_window{15 * 60};
};

enum class SigninOutcome {
  kSignedIn,
  kWrongCredentials,  // wrong password, unknown name or empty password
  kThrottled,         // the name and address, or the address, must wait; nothing was checked
};

struct SigninResult {
  SigninOutcome outcome = SigninOutcome::kWrongCredentials;
  int64_t user_id = 0;       // kSignedIn only
  int64_t wait_seconds = 0;  // kThrottled only: how long until the next check, at least 1
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Checks `password` exactly as typed (spaces kept) against the account
// named `name` (leading and trailing spaces of the name ignored), for a
// request from `client` (the client's address). A legacy plain-text password
// is replaced by its hash once it has matched, and the account's sessions
// keep their standing across that (see SessionStore). A failure checked
// and counted writes its history entry (page "login", action "failed": the
// account of that name or 0, the pair's key for the typed name, the
// client) in the transaction that counts it site-wide; an entry that can't
// be written throws DatabaseError. A throttled attempt writes none. Needs
// an open connection with the site and host tables. `sleep` waits out the
// site-wide slow-down (tests pass a recorder).
SigninResult SignIn(data::Connection& conn, std::string_view name, std::string_view password,
                    std::string_view client, const SigninPolicy& policy, int64_t now,
                    const Sleeper& sleep);

// Checks the password of a signed-in account (its id), as asked before a new
// password is stored, under the same budgets as signing in to that
// account's name from `client`: a stolen session guesses no faster.
SigninResult CheckPassword(data::Connection& conn, int64_t user_id, std::string_view password,
                           std::string_view client, const SigninPolicy& policy, int64_t now);

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_SIGNIN_H_
