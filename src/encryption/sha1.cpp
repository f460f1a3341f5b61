#include "sha1.h"

#include <openssl/crypto.h>

namespace {

inline uint32_t rotl(uint32_t dwValue, unsigned nBits) { return (dwValue << nBits) | (dwValue >> (32 - nBits)); }

}  // namespace

SHA1::SHA1()
    : m_dwState{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u},
      m_dwBitCountLow(0),
      m_dwBitCountHigh(0),
      m_byBlock{},
      m_nBlockIndex(0),
      m_bFinished(false),
      m_bFailed(false) {}

// The block may hold key material (the salted password), so it does not
// outlive the object.
SHA1::~SHA1() {
  OPENSSL_cleanse(m_byBlock, sizeof(m_byBlock));
  OPENSSL_cleanse(m_dwState, sizeof(m_dwState));
}

void SHA1::add_data(const void* pbyData, uint32_t dwLength) {
  // Once the digest has been taken the padding sits in the state; further
  // bytes are ignored so that get_digest keeps delivering that digest.
  if (m_bFinished) return;

  const uint8_t* pbyByte = static_cast<const uint8_t*>(pbyData);
  for (uint32_t i = 0; i < dwLength && !m_bFailed; ++i) {
    m_byBlock[m_nBlockIndex++] = pbyByte[i];

    m_dwBitCountLow += 8;
    if (m_dwBitCountLow == 0) {
      ++m_dwBitCountHigh;
      if (m_dwBitCountHigh == 0) m_bFailed = true;  // this byte still counts, the next ones not
    }

    if (m_nBlockIndex == 64) hash_block();
  }
}

bool SHA1::get_digest(uint8_t* pbyDigest) {
  if (m_bFailed) return false;

  if (!m_bFinished) {
    append_padding();
    m_bFinished = true;
  }

  for (int i = 0; i < 5; ++i) {
    pbyDigest[4 * i] = static_cast<uint8_t>(m_dwState[i] >> 24);
    pbyDigest[4 * i + 1] = static_cast<uint8_t>(m_dwState[i] >> 16);
    pbyDigest[4 * i + 2] = static_cast<uint8_t>(m_dwState[i] >> 8);
    pbyDigest[4 * i + 3] = static_cast<uint8_t>(m_dwState[i]);
  }
  return true;
}

void SHA1::append_padding() {
  const bool bNeedsExtraBlock = m_nBlockIndex > 55;
  m_byBlock[m_nBlockIndex++] = 0x80;

  // No room left for the 8-byte length: finish this block with zeros.
  if (bNeedsExtraBlock) {
    while (m_nBlockIndex < 64) m_byBlock[m_nBlockIndex++] = 0;
    hash_block();
  }

  while (m_nBlockIndex < 56) m_byBlock[m_nBlockIndex++] = 0;

  for (int i = 0; i < 4; ++i) {
    m_byBlock[56 + i] = static_cast<uint8_t>(m_dwBitCountHigh >> (24 - 8 * i));
    m_byBlock[60 + i] = static_cast<uint8_t>(m_dwBitCountLow >> (24 - 8 * i));
  }
  hash_block();
}

void SHA1::hash_block() {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t(m_byBlock[4 * t]) << 24) | (uint32_t(m_byBlock[4 * t + 1]) << 16) |
           (uint32_t(m_byBlock[4 * t + 2]) << 8) | uint32_t(m_byBlock[4 * t + 3]);
  }
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = m_dwState[0];
  uint32_t b = m_dwState[1];
  uint32_t c = m_dwState[2];
  uint32_t d = m_dwState[3];
  uint32_t e = m_dwState[4];

  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }

  m_dwState[0] += a;
  m_dwState[1] += b;
  m_dwState[2] += c;
  m_dwState[3] += d;
  m_dwState[4] += e;

  // The schedule is derived from the message (the salted password).
  OPENSSL_cleanse(w, sizeof(w));
  m_nBlockIndex = 0;
}
