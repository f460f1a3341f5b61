// SHA1: the SHA-1 message digest (FIPS 180-1) over a sequence of bytes.
//
// One object per digest: construct, add_data any number of times, then
// get_digest (once or more). There is no reset.
#ifndef ZUNDSS_ENCRYPTION_SHA1_H
#define ZUNDSS_ENCRYPTION_SHA1_H

#include <cstdint>

class SHA1 {
 public:
  SHA1();
  virtual ~SHA1();

  // Feeds dwLength bytes. Once the 64-bit bit count has wrapped, further
  // input is dropped and the object gives no digest; input that arrives
  // after get_digest is ignored.
  void add_data(const void* pbyData, uint32_t dwLength);

  // Writes the 20-byte digest and answers true; answers false, writing
  // nothing, when the object has failed.
  bool get_digest(uint8_t* pbyDigest);

 private:
  void hash_block();
  void append_padding();

  uint32_t m_dwState[5];
  uint32_t m_dwBitCountLow;
  uint32_t m_dwBitCountHigh;
  uint8_t m_byBlock[64];
  int32_t m_nBlockIndex;
  bool m_bFinished;
  bool m_bFailed;

  // Lets the unit tests place the bit count near its limit.
  friend struct SHA1TestAccess;
};

#endif
