// page_request's stand-in for libsodium's crypto_pwhash_str, linked into that
// target only: defined in the program, it takes the place of the library's
// for the password code linked beside it. The real hashing holds 64 MiB and
// takes a fifth of a second under the sanitizers, which would hold the
// target to a few runs a second wherever a page stores a password; the pages
// around it are what this target explores (the password code has its own
// tests). The text has the real one's shape, so nothing downstream can tell.
#include <sodium.h>

#include <cstdio>
#include <cstring>

extern "C" int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* const passwd,
                                 unsigned long long passwdlen, unsigned long long opslimit,
                                 size_t memlimit) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(passwd),
                     passwdlen, nullptr, 0);
  int at = std::snprintf(out, crypto_pwhash_STRBYTES, "$argon2id$v=19$m=%zu,t=%llu,p=1$ZnV6eg$",
                         memlimit / 1024, opslimit);
  for (unsigned char byte : digest) {
    at += std::snprintf(out + at, crypto_pwhash_STRBYTES - static_cast<size_t>(at), "%02x", byte);
  }
  return 0;
}
