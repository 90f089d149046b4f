#include "passwords/passwords.h"

#include <sodium.h>

#include <charconv>
#include <cstddef>
#include <semaphore>
#include <string>

#include "quillmark/errors.h"

namespace quillmark::passwords {
namespace {

constexpr std::string_view kArgon2Prefix = "$argon2";
constexpr std::string_view kArgon2idPrefix = crypto_pwhash_argon2id_STRPREFIX;
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// Each hashing holds kMemLimit bytes while it runs.
std::counting_semaphore<kMaxConcurrentHashes>& HashSlots() {
  static std::counting_semaphore<kMaxConcurrentHashes> slots(kMaxConcurrentHashes);
  return slots;
}

class HashSlot {
 public:
  HashSlot() { HashSlots().acquire(); }
  ~HashSlot() { HashSlots().release(); }
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
};

bool IsArgon2String(std::string_view stored) {
  return stored.starts_with(kArgon2Prefix);
}

// libsodium reads its string argument up to a NUL within a fixed buffer;
// anything that can't be such a string is no hash of ours.
bool FitsHashBuffer(std::string_view stored) {
  return stored.size() < crypto_pwhash_STRBYTES &&
         stored.find('\0') == std::string_view::npos;
}

// The number after "key=" in the parameter section of an encoded hash.
bool ReadParameter(std::string_view stored, std::string_view key,
                   unsigned long long& out) {
  std::string needle = std::string(key) + "=";
  size_t at = stored.find(needle);
  while (at != std::string_view::npos && at > 0 && stored[at - 1] != '$' &&
         stored[at - 1] != ',') {
    at = stored.find(needle, at + 1);
  }
  if (at == std::string_view::npos) return false;
  const char* begin = stored.data() + at + needle.size();
  const char* end = stored.data() + stored.size();
  auto [ptr, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && ptr != begin;
}

}  // namespace

void EnsureSodium() {
  static const int result = sodium_init();
  if (result < 0) throw Error("libsodium could not be initialised");
}

std::string Hash(std::string_view password) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  int rc;
  {
    HashSlot slot;
    rc = crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit,
                           kMemLimit);
  }
  if (rc != 0) throw Error("password hashing failed (out of memory)");
  return std::string(out);
}

bool Verify(std::string_view stored, std::string_view password) {
  if (password.empty()) return false;
  EnsureSodium();
  if (IsArgon2String(stored)) {
    if (!FitsHashBuffer(stored)) return false;
    std::string encoded(stored);
    int rc;
    {
      HashSlot slot;
      rc = crypto_pwhash_str_verify(encoded.c_str(), password.data(),
                                    password.size());
    }
    // 0 is the only success; -1 covers both a mismatch and a failure.
    return rc == 0;
  }
  if (stored.size() != password.size()) return false;
  return sodium_memcmp(stored.data(), password.data(), password.size()) == 0;
}

bool NeedsRehash(std::string_view stored) {
  if (!IsArgon2String(stored) || !FitsHashBuffer(stored)) return true;
  EnsureSodium();
  std::string encoded(stored);
  int rc = crypto_pwhash_str_needs_rehash(encoded.c_str(), kOpsLimit, kMemLimit);
  if (rc == 0) return false;
  if (rc < 0) return true;
  // libsodium reports any difference from the given limits; a hash made
  // deliberately stronger than ours is kept rather than weakened.
  if (!stored.starts_with(kArgon2idPrefix)) return true;
  unsigned long long memory_kib = 0;
  unsigned long long passes = 0;
  if (!ReadParameter(stored, "m", memory_kib) ||
      !ReadParameter(stored, "t", passes)) {
    return true;
  }
  return memory_kib < kMemLimit / 1024 || passes < kOpsLimit;
}

}  // namespace quillmark::passwords
