// Key derivation of a protected dictation: the data key and the 4-byte
// verifier come from the digest of the salted password block.
#ifndef ZUNDSS_ENCRYPTION_KEY_DERIVATION_H
#define ZUNDSS_ENCRYPTION_KEY_DERIVATION_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t DSS_PASSWORD_BLOCK_SIZE = 16;
constexpr uint32_t DSS_SALT_SIZE = 16;
constexpr uint32_t DSS_VERIFIER_SIZE = 4;
constexpr uint32_t DSS_KEY128_SIZE = 16;
constexpr uint32_t DSS_KEY256_SIZE = 32;

// Where the SHA-384 digest failed: the step's word and the library's error code.
struct KeyGenFailure {
  const char* pszStep = nullptr;
  uint32_t dwError = 0;
};

// The salt of a new protection: DSS_SALT_SIZE bytes from OpenSSL's
// generator (RAND_bytes), each 0 to 254 like every salt the format's writers
// make. False, with the salt zero, when the generator fails.
bool draw_salt(uint8_t* pbySalt);

// The salted password block: the first 16 bytes of the password (zero-padded
// behind a shorter one), each XORed with the salt byte at the same place.
void make_salted_password_block(const char* pszPassword, const uint8_t* pbySalt, uint8_t* pbySaltedBlock);

// DSS_ENCRYPTION_AES128: SHA-1 of the 16-byte block; key = digest bytes 0 to
// 15, verifier = bytes 16 to 19. False (key and verifier zero) only when the
// digest cannot be taken.
bool EncryptionKeyGen128(const uint8_t* pbySaltedBlock, uint8_t* pbyKey128, uint8_t* pbyVerifier);

// DSS_ENCRYPTION_AES256: SHA-384 of the 16-byte block; key = digest bytes 0
// to 31, verifier = bytes 32 to 35. On failure answers false with key and
// verifier zero, and names the failed step in *pFailure.
bool EncryptionKeyGen256(const uint8_t* pbySaltedBlock, uint8_t* pbyKey256, uint8_t* pbyVerifier,
                         KeyGenFailure* pFailure);

// Compares two verifiers in constant time.
bool verifier_matches(const uint8_t* pbyDerived, const uint8_t* pbyStored);

// Wipes key material in a way the compiler does not drop.
void secure_zero(void* pvBuffer, size_t nSize);

#endif
