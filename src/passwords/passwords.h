// Password storage for administrator accounts: libsodium Argon2id strings.
//
// Hash and Verify each use 64 MiB and tens of milliseconds; the number of
// them running at once in the process is bounded, so a burst of sign-ins or
// saves queues instead of exhausting memory. Both are safe from any thread.
#ifndef QUILLMARK_PASSWORDS_PASSWORDS_H_
#define QUILLMARK_PASSWORDS_PASSWORDS_H_

#include <string>
#include <string_view>

namespace quillmark::passwords {

// How many hashings or verifications may run at once.
inline constexpr int kMaxConcurrentHashes = 4;

// Starts libsodium once per process (also for the host's random ids and
// hashes). Throws Error when it cannot start.
void EnsureSodium();

// The crypto_pwhash_str string ("$argon2id$…") of exactly `password`, at the
// INTERACTIVE limits with a fresh random salt. Throws Error when libsodium
// cannot start or the hashing fails (out of memory).
std::string Hash(std::string_view password);

// True when `password` matches `stored`. A stored "$argon2…" string is
// checked by libsodium and only its success counts; anything else is plain
// text from older data, compared in constant time. An empty password never
// matches. Throws Error only when libsodium cannot start.
bool Verify(std::string_view stored, std::string_view password);

// True when `stored` should be replaced by Hash of the password that just
// verified: plain text, an unreadable hash, another algorithm, or limits
// below the current ones. A hash at stronger limits is kept.
bool NeedsRehash(std::string_view stored);

}  // namespace quillmark::passwords

#endif  // QUILLMARK_PASSWORDS_PASSWORDS_H_
