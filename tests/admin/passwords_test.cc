/*
 * Checks the three password calls together: Hash makes the stored text, Verify takes that text
 * first and the candidate password second, and NeedsRehash tells whether the stored text should be
 * replaced. Stored text comes in three kinds here: readable Argon2 hashes, damaged ones that match
 * nothing, and old plain text that still matches but asks for a rehash. The cases share no state
 * and compute real libsodium hashes.
 */
#include "passwords/passwords.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

namespace quillmark::passwords {
namespace {

// A hash at chosen limits, made the way an older or another installation
// might have made it.
std::string HashWith(const std::string& password, unsigned long long ops,
                     size_t mem, int alg = crypto_pwhash_ALG_ARGON2ID13) {
  // libsodium ends the hash with a NUL inside this buffer, so the returned string holds the text
  // without the padding.
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, alg), 0);
  return out;
}

TEST(PasswordsTest, HashIsArgon2idAtInteractiveLimitsAndNeverThePassword) {
  const std::string stored = Hash("s3cret");
  EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << stored;
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  // A fresh salt every time.
  EXPECT_NE(Hash("s3cret"), stored);
  EXPECT_FALSE(NeedsRehash(stored));
}

TEST(PasswordsTest, VerifiesExactlyThePasswordHashed) {
  const std::string stored = Hash(" pass word ");
  EXPECT_TRUE(Verify(stored, " pass word "));
  EXPECT_FALSE(Verify(stored, "pass word"));
  EXPECT_FALSE(Verify(stored, " pass word"));
  EXPECT_FALSE(Verify(stored, " PASS WORD "));
  EXPECT_FALSE(Verify(stored, ""));
}

TEST(PasswordsTest, PasswordWithNulAndNonAsciiBytes) {
  // The length is given because a plain literal would end at the NUL: one byte each for a, NUL and
  // b, plus two characters of three bytes, make 9.
  const std::string password("a\0b密码", 9);
  const std::string stored = Hash(password);
  EXPECT_TRUE(Verify(stored, password));
  EXPECT_FALSE(Verify(stored, "a"));
}

TEST(PasswordsTest, EmptyPasswordNeverVerifies) {
  EXPECT_FALSE(Verify(Hash(""), ""));
  EXPECT_FALSE(Verify("", ""));
}

TEST(PasswordsTest, DamagedHashesNeverVerify) {
  const std::string stored = Hash("pw");
  // The third entry is a good hash followed by a NUL and one more byte; reading it as a C string
  // would stop early and accept it.
  const std::vector<std::string> unreadable = {
      "$argon2id$",
      "$argon2id$v=19$m=65536,t=2,p=1$garbage",
      stored + std::string("\0x", 2),
      stored + std::string(200, 'A'),
  };
  for (const std::string& s : unreadable) {
    EXPECT_FALSE(Verify(s, "pw")) << s;
    EXPECT_TRUE(NeedsRehash(s)) << s;
  }
  // Still well formed, but the digest no longer matches.
  EXPECT_FALSE(Verify(stored.substr(0, stored.size() - 4), "pw"));
  std::string flipped = stored;
  char& c = flipped[flipped.size() - 10];
  // Turning A into B and anything else into A makes sure the character really changes.
  c = c == 'A' ? 'B' : 'A';
  EXPECT_FALSE(Verify(flipped, "pw"));
}

TEST(PasswordsTest, LegacyPlainTextVerifiesAndAsksForRehash) {
  EXPECT_TRUE(Verify("123456", "123456"));
  EXPECT_FALSE(Verify("123456", "123457"));
  EXPECT_FALSE(Verify("123456", "12345"));
  EXPECT_FALSE(Verify("123456", "1234567"));
  EXPECT_FALSE(Verify("", "x"));
  EXPECT_TRUE(NeedsRehash("123456"));
  EXPECT_TRUE(NeedsRehash(""));
}

TEST(PasswordsTest, RehashBelowCurrentLimitsOrOtherAlgorithm) {
  // Weaker in memory, weaker in passes: rehash.
  EXPECT_TRUE(NeedsRehash(HashWith("pw", crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_MIN)));
  // One pass against the two that Hash uses, at equal memory, so the passes alone decide.
  EXPECT_TRUE(NeedsRehash(HashWith("pw", 1, crypto_pwhash_MEMLIMIT_INTERACTIVE)));
  // Argon2i at strong limits is still another algorithm.
  const std::string argon2i = HashWith("pw", 4, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                       crypto_pwhash_ALG_ARGON2I13);
  EXPECT_TRUE(Verify(argon2i, "pw"));
  EXPECT_TRUE(NeedsRehash(argon2i));
  // Stronger than ours: kept.
  const std::string stronger = HashWith("pw", 3, crypto_pwhash_MEMLIMIT_INTERACTIVE);
  EXPECT_TRUE(Verify(stronger, "pw"));
  EXPECT_FALSE(NeedsRehash(stronger));
}

TEST(PasswordsTest, ConcurrentHashingFromManyThreads) {
  constexpr int kThreads = 3 * kMaxConcurrentHashes;
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated; the joins come before the reads.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] { results[i] = Hash("pw" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(Verify(results[i], "pw" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace quillmark::passwords
