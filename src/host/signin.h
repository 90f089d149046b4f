// Sign-in of an administrator by name and password.
//
// Failures are counted per typed name (known or not, so the counts reveal
// nothing) and for the whole site, in table qm_signin_failures. Past a few
// failures a name must wait a growing time before its next attempt is
// checked at all; past many failures site-wide, every attempt is slowed.
// Unknown names cost the same password check as known ones.
#ifndef QUILLMARK_HOST_SIGNIN_H_
#define QUILLMARK_HOST_SIGNIN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "data/connection.h"

namespace quillmark::host {

struct SigninPolicy {
  // Failures of one name before it has to wait; then 1, 2, 4 ... × base.
  int free_failures_per_name = 5;
  std::chrono::seconds name_base_delay{1};
  std::chrono::seconds name_max_delay{15 * 60};
  // A name's count is forgotten after this long without a failure.
  std::chrono::seconds name_memory{24 * 60 * 60};
  // Site-wide failures before every attempt is slowed, by step per failure
  // over the threshold, at most max; forgotten after window without one.
  int free_failures_site = 100;
  std::chrono::milliseconds site_step{20};
  std::chrono::milliseconds site_max_delay{2000};
  std::chrono::seconds site_window{15 * 60};
};

enum class SigninOutcome {
  kSignedIn,
  kWrongCredentials,  // wrong password, unknown name or empty password
  kThrottled,         // the name must wait; nothing was checked
};

struct SigninResult {
  SigninOutcome outcome = SigninOutcome::kWrongCredentials;
  int64_t user_id = 0;  // kSignedIn only
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Checks `password` exactly as typed (spaces kept) against the account
// named `name` (leading and trailing spaces of the name ignored). A legacy
// plain-text password is replaced by its hash once it has matched. Needs an
// open connection with the site and host tables. `sleep` waits out the
// site-wide slow-down (tests pass a recorder).
SigninResult SignIn(data::Connection& conn, std::string_view name, std::string_view password,
                    const SigninPolicy& policy, int64_t now, const Sleeper& sleep);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_SIGNIN_H_
