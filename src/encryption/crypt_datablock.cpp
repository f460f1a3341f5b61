// AES comes from libcrypto's low-level AES_* interface: it is the one route
// that exposes the key expansion, whose words make the key of the next piece.
// OpenSSL 3 deprecates that interface, so the deprecation is silenced for this
// file only.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypt_datablock.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <cstring>

namespace {

constexpr uint32_t kFirstCipherByte = 6;
constexpr uint32_t kPieceSize = 16;
constexpr uint32_t kPieceCount = 31;  // bytes 6 to 501

// How AES_KEY holds the words of the expansion. The C implementation keeps
// each word as a number (first byte most significant), the assembler ones
// keep the bytes in the standard's order; which one is linked is only known
// at run time.
enum class WordLayout { Bytes, Values, Unknown };

WordLayout probe_word_layout() {
  // Distinct bytes, so that the two layouts cannot be mistaken for each other.
  static const uint8_t byProbe[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  AES_KEY probeKey;
  if (AES_set_encrypt_key(byProbe, 128, &probeKey) != 0) return WordLayout::Unknown;

  // w[0] to w[3] are the key itself.
  WordLayout layout = WordLayout::Unknown;
  if (std::memcmp(probeKey.rd_key, byProbe, sizeof(byProbe)) == 0) {
    layout = WordLayout::Bytes;
  } else {
    bool bValues = true;
    for (int i = 0; i < 4; ++i) {
      const uint32_t dwWord = (uint32_t(byProbe[4 * i]) << 24) |
                              (uint32_t(byProbe[4 * i + 1]) << 16) |
                              (uint32_t(byProbe[4 * i + 2]) << 8) | byProbe[4 * i + 3];
      bValues = bValues && probeKey.rd_key[i] == dwWord;
    }
    if (bValues) layout = WordLayout::Values;
  }
  OPENSSL_cleanse(&probeKey, sizeof(probeKey));
  return layout;
}

WordLayout word_layout() {
  static const WordLayout layout = probe_word_layout();
  return layout;
}

// Copies word w[j] of an encryption expansion, in the standard's byte order.
void copy_word(const AES_KEY& key, int j, WordLayout layout, uint8_t* pbyOut) {
  if (layout == WordLayout::Bytes) {
    std::memcpy(pbyOut, reinterpret_cast<const uint8_t*>(key.rd_key) + 4 * j, 4);
    return;
  }
  const uint32_t dwWord = key.rd_key[j];
  pbyOut[0] = static_cast<uint8_t>(dwWord >> 24);
  pbyOut[1] = static_cast<uint8_t>(dwWord >> 16);
  pbyOut[2] = static_cast<uint8_t>(dwWord >> 8);
  pbyOut[3] = static_cast<uint8_t>(dwWord);
}

// The next key of the sequence: the last round key of the current key's
// expansion; for AES-256 followed by its words 1, 0, 3, 2 to fill 32 bytes.
void next_key(const AES_KEY& encKey, uint32_t dwKeyLength, WordLayout layout, uint8_t* pbyKey) {
  if (dwKeyLength == 16) {
    for (int i = 0; i < 4; ++i) copy_word(encKey, 40 + i, layout, pbyKey + 4 * i);
    return;
  }
  static const int kOrder256[8] = {56, 57, 58, 59, 57, 56, 59, 58};
  for (int i = 0; i < 8; ++i) copy_word(encKey, kOrder256[i], layout, pbyKey + 4 * i);
}

}  // namespace

bool crypt_datablock(uint32_t dwKeyLength, const uint8_t* pbyKey, uint8_t* pbyDataBlock,
                     uint8_t byEncrypt) {
  if (dwKeyLength != 16 && dwKeyLength != 32) return false;
  const WordLayout layout = word_layout();
  if (layout == WordLayout::Unknown) return false;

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

    next_key(encKey, dwKeyLength, layout, byCurrentKey);
  }

  if (bOk) std::memcpy(pbyDataBlock + kFirstCipherByte, byScratch, sizeof(byScratch));

  OPENSSL_cleanse(byCurrentKey, sizeof(byCurrentKey));
  OPENSSL_cleanse(&encKey, sizeof(encKey));
  OPENSSL_cleanse(&decKey, sizeof(decKey));
  OPENSSL_cleanse(byScratch, sizeof(byScratch));
  return bOk;
}
