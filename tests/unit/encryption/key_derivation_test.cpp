/*
 * Checks the key and verifier derivation against fixed answers and libcrypto's own digests: the
 * 16-byte form splits a SHA-1 digest, the 32-byte form a SHA-384 digest, into a key and the 4
 * bytes after it. A provider that offers no digests forces the failure path. The password tests
 * cover the step that turns a password and a salt into a 16-byte block, and the last test covers
 * the comparison of two 4-byte verifiers.
 */
#include "key_derivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Block16 = std::array<uint8_t, 16>;

std::string hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

std::vector<uint8_t> reference_digest(const Block16& block, const EVP_MD* md) {
  // Sized by the digest itself, 20 bytes for SHA-1 and 48 for SHA-384, of which the tests compare
  // the first 20 and 36.
  std::vector<uint8_t> digest(EVP_MD_get_size(md));
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(block.data(), block.size(), digest.data(), &length, md, nullptr), 1);
  return digest;
}

// Makes SHA-384 unavailable to this thread's default library context for its
// lifetime: the only provider loaded is the one that offers nothing.
class NoDigestProvider {
 public:
  NoDigestProvider() {
    context_ = OSSL_LIB_CTX_new();
    provider_ = OSSL_PROVIDER_load(context_, "null");
    previous_ = OSSL_LIB_CTX_set0_default(context_);
  }
  ~NoDigestProvider() {
    // The former default context goes back first: the thread must not keep pointing at a context
    // that is about to be freed. The provider was loaded into context_, so it is unloaded before
    // that goes.
    OSSL_LIB_CTX_set0_default(previous_);
    OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(context_);
  }
  // A null previous_ means that switching the default context failed, so the test would still see
  // the ordinary providers.
  bool ready() const { return context_ != nullptr && provider_ != nullptr && previous_ != nullptr; }

 private:
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* provider_ = nullptr;
  OSSL_LIB_CTX* previous_ = nullptr;
};

TEST(KeyDerivation, KnownDigestsOfTheZeroBlock) {
  const Block16 zero{};
  uint8_t key128[16], key256[32], verifier[4];
  ASSERT_TRUE(EncryptionKeyGen128(zero.data(), key128, verifier));
  EXPECT_EQ(hex(key128, 16) + hex(verifier, 4), "e129f27c5103bc5cc44bcdf0a15e160d445066ff");
  ASSERT_TRUE(EncryptionKeyGen256(zero.data(), key256, verifier, nullptr));
  EXPECT_EQ(hex(key256, 32) + hex(verifier, 4),
            "ae40659da1193cdec8df474b5e36416a82473b83d32dbbe1dd6df8ec9499d249"
            "02ca08c3");
}

TEST(KeyDerivation, KeyAndVerifierAreTheLeadingDigestBytes) {
  for (const uint8_t seed : std::initializer_list<uint8_t>{1, 0x37, 0xFE}) {
    Block16 block;
    // With seed 1 the block starts 3, 5, 9, 15; the cast keeps the low 8 bits of larger values.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(seed * (i + 3) + i * i);
    SCOPED_TRACE(hex(block.data(), block.size()));

    uint8_t key128[16], key256[32], verifier[4];
    ASSERT_TRUE(EncryptionKeyGen128(block.data(), key128, verifier));
    const std::vector<uint8_t> sha1 = reference_digest(block, EVP_sha1());
    EXPECT_EQ(hex(key128, 16), hex(sha1.data(), 16));
    EXPECT_EQ(hex(verifier, 4), hex(sha1.data() + 16, 4));

    KeyGenFailure failure;
    ASSERT_TRUE(EncryptionKeyGen256(block.data(), key256, verifier, &failure));
    EXPECT_EQ(failure.pszStep, nullptr);
    const std::vector<uint8_t> sha384 = reference_digest(block, EVP_sha384());
    EXPECT_EQ(hex(key256, 32), hex(sha384.data(), 32));
    EXPECT_EQ(hex(verifier, 4), hex(sha384.data() + 32, 4));
  }
}

TEST(KeyDerivation, Sha384FailureNamesTheStepAndLeavesNoKey) {
  const Block16 block{};
  uint8_t key256[32], verifier[4];
  // Neither buffer starts as zeros, so the zeros found after the failure must have been written by
  // the function.
  std::memset(key256, 0xAA, sizeof key256);
  std::memset(verifier, 0xAA, sizeof verifier);
  KeyGenFailure failure;
  {
    NoDigestProvider none;
    ASSERT_TRUE(none.ready());
    EXPECT_FALSE(EncryptionKeyGen256(block.data(), key256, verifier, &failure));
  }
  ASSERT_NE(failure.pszStep, nullptr);
  EXPECT_STREQ(failure.pszStep, "EVP_DigestInit_ex");
  EXPECT_NE(failure.dwError, 0u);
  EXPECT_EQ(hex(key256, 32), std::string(64, '0'));
  EXPECT_EQ(hex(verifier, 4), "00000000");

  // The library is usable again once its providers are back.
  EXPECT_TRUE(EncryptionKeyGen256(block.data(), key256, verifier, &failure));
}

TEST(SaltedPasswordBlock, FirstSixteenBytesXorSalt) {
  Block16 salt;
  // Runs 0x07, 0x17 up to 0xf7: sixteen different non-zero bytes, so a byte left without its salt,
  // or given another's, shows.
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0x10 * i + 7);
  struct Row {
    const char* password;
    std::vector<uint8_t> bytes;  // the password block before the salt
  } rows[] = {
      {"", {}},
      {"abc", {'a', 'b', 'c'}},
      {"0123456789abcdef", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}},
      {"0123456789abcdefTAIL", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}},
      {"\xff\x80\x01", {0xFF, 0x80, 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    Block16 expected{};
    // Short passwords are filled up with zeros and long ones cut at 16 bytes. For "abc" byte 0 is
    // 0x61 ^ 0x07 = 0x66, and byte 3 is the bare salt byte 0x37.
    for (size_t i = 0; i < row.bytes.size(); ++i) expected[i] = row.bytes[i];
    for (size_t i = 0; i < expected.size(); ++i) expected[i] ^= salt[i];
    Block16 salted;
    salted.fill(0x55);
    make_salted_password_block(row.password, salt.data(), salted.data());
    EXPECT_EQ(hex(salted.data(), 16), hex(expected.data(), 16));
  }
}

TEST(SaltedPasswordBlock, ReadsNoFurtherThanSixteenBytes) {
  // No terminator: a read past byte 15 shows under AddressSanitizer.
  std::vector<char> unterminated(16, 'x');
  const Block16 salt{};
  Block16 salted;
  make_salted_password_block(unterminated.data(), salt.data(), salted.data());
  EXPECT_EQ(hex(salted.data(), 16), "78787878787878787878787878787878");
}

TEST(Verifier, EveryByteCounts) {
  const uint8_t stored[4] = {1, 2, 3, 4};
  EXPECT_TRUE(verifier_matches(stored, stored));
  for (int i = 0; i < 4; ++i) {
    uint8_t derived[4] = {1, 2, 3, 4};
    // Flips the top bit of one byte at a time, 1 to 0x81 for the first, so a comparison that
    // skipped a position would be caught.
    derived[i] ^= 0x80;
    EXPECT_FALSE(verifier_matches(derived, stored)) << "byte " << i;
  }
}

}  // namespace
