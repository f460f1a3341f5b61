#include "key_derivation.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "sha1.h"

namespace {

constexpr unsigned kSha1Size = 20;
constexpr unsigned kSha384Size = 48;

// The platform's hashing service in its four steps: a context for SHA-384,
// the data, the value, and the release of what was obtained (also after a
// failed step). The step words name libcrypto's calls, which stand in for
// the provider, hash object, hash-data and get-value calls.
bool sha384_digest(const uint8_t* pbyData, uint32_t dwLength, uint8_t* pbyDigest, KeyGenFailure* pFailure) {
  const char* pszFailed = nullptr;
  EVP_MD_CTX* pContext = EVP_MD_CTX_new();
  unsigned int nDigestLength = kSha384Size;
  if (pContext == nullptr) {
    pszFailed = "EVP_MD_CTX_new";
  } else if (EVP_DigestInit_ex(pContext, EVP_sha384(), nullptr) != 1) {
    pszFailed = "EVP_DigestInit_ex";
  } else if (EVP_DigestUpdate(pContext, pbyData, dwLength) != 1) {
    pszFailed = "EVP_DigestUpdate";
  } else if (EVP_DigestFinal_ex(pContext, pbyDigest, &nDigestLength) != 1 || nDigestLength != kSha384Size) {
    pszFailed = "EVP_DigestFinal_ex";
  }
  EVP_MD_CTX_free(pContext);  // wipes the context's state; accepts NULL
  if (pszFailed == nullptr) return true;
  if (pFailure != nullptr) {
    pFailure->pszStep = pszFailed;
    pFailure->dwError = static_cast<uint32_t>(ERR_peek_last_error());
  }
  // The reason is reported through the failure record; nothing is left
  // queued for unrelated callers of the library.
  ERR_clear_error();
  return false;
}

}  // namespace

bool draw_salt(uint8_t* pbySalt) {
  // A byte of 255 is drawn again, so that the 255 values a salt byte may
  // take stay equally likely. A generator that keeps giving 255 is taken as
  // failed rather than waited for.
  constexpr int kMaxRounds = 16;
  uint8_t byDraw[DSS_SALT_SIZE];
  uint32_t nFilled = 0;
  for (int nRound = 0; nRound < kMaxRounds && nFilled < DSS_SALT_SIZE; ++nRound) {
    if (RAND_bytes(byDraw, sizeof byDraw) != 1) break;
    for (uint32_t i = 0; i < DSS_SALT_SIZE && nFilled < DSS_SALT_SIZE; ++i) {
      if (byDraw[i] != 255) pbySalt[nFilled++] = byDraw[i];
    }
  }
  OPENSSL_cleanse(byDraw, sizeof byDraw);
  if (nFilled == DSS_SALT_SIZE) return true;
  OPENSSL_cleanse(pbySalt, DSS_SALT_SIZE);
  ERR_clear_error();  // the caller reports the failure; nothing stays queued
  return false;
}

void make_salted_password_block(const char* pszPassword, const uint8_t* pbySalt, uint8_t* pbySaltedBlock) {
  uint8_t byPassword[DSS_PASSWORD_BLOCK_SIZE] = {0};
  // Only the first 16 bytes count; the string is not read past them.
  for (uint32_t i = 0; i < DSS_PASSWORD_BLOCK_SIZE && pszPassword[i] != '\0'; ++i) {
    byPassword[i] = static_cast<uint8_t>(pszPassword[i]);
  }
  for (uint32_t i = 0; i < DSS_PASSWORD_BLOCK_SIZE; ++i) pbySaltedBlock[i] = byPassword[i] ^ pbySalt[i];
  OPENSSL_cleanse(byPassword, sizeof(byPassword));
}

bool EncryptionKeyGen128(const uint8_t* pbySaltedBlock, uint8_t* pbyKey128, uint8_t* pbyVerifier) {
  uint8_t byDigest[kSha1Size];
  SHA1 sha1;
  sha1.add_data(pbySaltedBlock, DSS_PASSWORD_BLOCK_SIZE);
  const bool bOk = sha1.get_digest(byDigest);
  if (bOk) {
    std::memcpy(pbyKey128, byDigest, DSS_KEY128_SIZE);
    std::memcpy(pbyVerifier, byDigest + DSS_KEY128_SIZE, DSS_VERIFIER_SIZE);
  } else {
    OPENSSL_cleanse(pbyKey128, DSS_KEY128_SIZE);
    OPENSSL_cleanse(pbyVerifier, DSS_VERIFIER_SIZE);
  }
  OPENSSL_cleanse(byDigest, sizeof(byDigest));
  return bOk;
}

bool EncryptionKeyGen256(const uint8_t* pbySaltedBlock, uint8_t* pbyKey256, uint8_t* pbyVerifier,
                         KeyGenFailure* pFailure) {
  uint8_t byDigest[kSha384Size];
  const bool bOk = sha384_digest(pbySaltedBlock, DSS_PASSWORD_BLOCK_SIZE, byDigest, pFailure);
  if (bOk) {
    std::memcpy(pbyKey256, byDigest, DSS_KEY256_SIZE);
    std::memcpy(pbyVerifier, byDigest + DSS_KEY256_SIZE, DSS_VERIFIER_SIZE);
  } else {
    OPENSSL_cleanse(pbyKey256, DSS_KEY256_SIZE);
    OPENSSL_cleanse(pbyVerifier, DSS_VERIFIER_SIZE);
  }
  OPENSSL_cleanse(byDigest, sizeof(byDigest));
  return bOk;
}

bool verifier_matches(const uint8_t* pbyDerived, const uint8_t* pbyStored) {
  return CRYPTO_memcmp(pbyDerived, pbyStored, DSS_VERIFIER_SIZE) == 0;
}

void secure_zero(void* pvBuffer, size_t nSize) { OPENSSL_cleanse(pvBuffer, nSize); }
