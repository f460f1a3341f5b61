// AES comes from libcrypto's low-level AES_* interface: it is the one route
// that exposes the key expansion, whose words make the key of the next piece.
// OpenSSL 3 deprecates that interface, so the deprecation is silenced for this
// file only.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypt_datablock.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kFirstCipherByte = 6;
constexpr uint32_t kPieceSize = 16;
constexpr uint32_t kPieceCount = 31;  // bytes 6 to 501

static_assert(sizeof(AES_KEY{}.rd_key[0]) == 4, "round-key words are 32 bits");

// FIPS-197 Appendix A.1 and A.3: the example keys and the last round keys of
// their expansions, w[40] to w[43] and w[56] to w[59], in the standard's bytes.
const uint8_t kFipsKey128[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kFipsLastRoundKey128[16] = {0xd0, 0x14, 0xf9, 0xa8, 0xc9, 0xee, 0x25, 0x89,
                                          0xe1, 0x3f, 0x0c, 0xc8, 0xb6, 0x63, 0x0c, 0xa6};
const uint8_t kFipsKey256[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                 0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t kFipsLastRoundKey256[16] = {0xfe, 0x48, 0x90, 0xd1, 0xe6, 0x18, 0x8d, 0x0b,
                                          0x04, 0x6d, 0xf3, 0x44, 0x70, 0x6c, 0x63, 0x1e};

// Copies word w[j] of an expansion, in the standard's byte order.
void copy_word(const uint32_t* pdwWords, int j, AesWordLayout layout, uint8_t* pbyOut) {
  if (layout == AesWordLayout::Bytes) {
    std::memcpy(pbyOut, reinterpret_cast<const uint8_t*>(pdwWords) + 4 * j, 4);
    return;
  }
  const uint32_t dwWord = pdwWords[j];
  pbyOut[0] = static_cast<uint8_t>(dwWord >> 24);
  pbyOut[1] = static_cast<uint8_t>(dwWord >> 16);
  pbyOut[2] = static_cast<uint8_t>(dwWord >> 8);
  pbyOut[3] = static_cast<uint8_t>(dwWord);
}

bool round_key_is(const uint32_t* pdwWords, int nFirstWord, AesWordLayout layout, const uint8_t* pbyExpected) {
  uint8_t byWords[16];
  for (int i = 0; i < 4; ++i) copy_word(pdwWords, nFirstWord + i, layout, byWords + 4 * i);
  return std::memcmp(byWords, pbyExpected, sizeof byWords) == 0;
}

AesWordLayout probe_word_layout() {
  AES_KEY key128;
  AES_KEY key256;
  AesWordLayout layout = AesWordLayout::Unknown;
  if (AES_set_encrypt_key(kFipsKey128, 128, &key128) == 0 && AES_set_encrypt_key(kFipsKey256, 256, &key256) == 0) {
    layout = crypt_datablock_classify_layout(key128.rd_key, key256.rd_key);
  }
  OPENSSL_cleanse(&key128, sizeof key128);
  OPENSSL_cleanse(&key256, sizeof key256);
  return layout;
}

// -1 while nothing is forced, else the forced AesWordLayout.
std::atomic<int> g_nForcedLayout{-1};
std::atomic<bool> g_bLayoutReported{false};

}  // namespace

AesWordLayout crypt_datablock_classify_layout(const uint32_t* pdwWords128_p, const uint32_t* pdwWords256_p) {
  for (AesWordLayout layout : {AesWordLayout::Bytes, AesWordLayout::Values}) {
    if (round_key_is(pdwWords128_p, 40, layout, kFipsLastRoundKey128) &&
        round_key_is(pdwWords256_p, 56, layout, kFipsLastRoundKey256)) {
      return layout;
    }
  }
  return AesWordLayout::Unknown;
}

AesWordLayout crypt_datablock_word_layout() {
  const int nForced = g_nForcedLayout.load();
  if (nForced >= 0) return static_cast<AesWordLayout>(nForced);
  static const AesWordLayout layout = probe_word_layout();
  return layout;
}

bool crypt_datablock_first_layout_report() { return !g_bLayoutReported.exchange(true); }

void crypt_datablock_test_force_layout(const AesWordLayout* pLayout_p) {
  g_nForcedLayout = pLayout_p != nullptr ? static_cast<int>(*pLayout_p) : -1;
  g_bLayoutReported = false;
}

// The next key of the sequence: the last round key of the current key's
// expansion; for AES-256 followed by its words 1, 0, 3, 2 to fill 32 bytes.
void crypt_datablock_next_key(const uint32_t* pdwRoundKeyWords_p, uint32_t dwKeyLength_p, AesWordLayout layout_p,
                              uint8_t* pbyNextKey_p) {
  if (dwKeyLength_p == 16) {
    for (int i = 0; i < 4; ++i) copy_word(pdwRoundKeyWords_p, 40 + i, layout_p, pbyNextKey_p + 4 * i);
    return;
  }
  static const int kOrder256[8] = {56, 57, 58, 59, 57, 56, 59, 58};
  for (int i = 0; i < 8; ++i) copy_word(pdwRoundKeyWords_p, kOrder256[i], layout_p, pbyNextKey_p + 4 * i);
}

bool crypt_datablock(uint32_t dwKeyLength, const uint8_t* pbyKey, uint8_t* pbyDataBlock, uint8_t byEncrypt) {
  if (dwKeyLength != 16 && dwKeyLength != 32) return false;
  const AesWordLayout layout = crypt_datablock_word_layout();
  if (layout == AesWordLayout::Unknown) return false;

  const int nBits = static_cast<int>(dwKeyLength * 8);
  uint8_t byCurrentKey[32];
  uint8_t byScratch[kPieceCount * kPieceSize];
  // The next key always comes from the encryption expansion; deciphering
  // needs a decryption schedule for the block operation besides it, because
  // libcrypto keeps its decryption round keys transformed.
  AES_KEY encKey;
  AES_KEY decKey;
  bool bOk = true;

  std::memcpy(byCurrentKey, pbyKey, dwKeyLength);
  for (uint32_t i = 0; i < kPieceCount && bOk; ++i) {
    bOk = AES_set_encrypt_key(byCurrentKey, nBits, &encKey) == 0;
    if (bOk && !byEncrypt) bOk = AES_set_decrypt_key(byCurrentKey, nBits, &decKey) == 0;
    if (!bOk) break;

    // Input always from the block itself; it is written only at the end.
    const uint8_t* pbyIn = pbyDataBlock + kFirstCipherByte + i * kPieceSize;
    uint8_t* pbyOut = byScratch + i * kPieceSize;
    if (byEncrypt)
      AES_encrypt(pbyIn, pbyOut, &encKey);
    else
      AES_decrypt(pbyIn, pbyOut, &decKey);

    crypt_datablock_next_key(encKey.rd_key, dwKeyLength, layout, byCurrentKey);
  }

  if (bOk) std::memcpy(pbyDataBlock + kFirstCipherByte, byScratch, sizeof(byScratch));

  OPENSSL_cleanse(byCurrentKey, sizeof(byCurrentKey));
  OPENSSL_cleanse(&encKey, sizeof(encKey));
  OPENSSL_cleanse(&decKey, sizeof(decKey));
  OPENSSL_cleanse(byScratch, sizeof(byScratch));
  return bOk;
}
