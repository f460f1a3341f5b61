// The six header bytes of a data block, in working order (byte pairs
// swapped back): every read and write of a header field goes through here.
//   bytes 0 to 2: the first-frame offset, in bits, as 12-bit fields;
//   byte 3: the frame count (0 or 255: byte 4 holds it, 255 there: none);
//   byte 5: the compression id.
#pragma once

#include <cstring>

#include "win32.h"

// First-frame offset in bytes.
inline WORD ZUNDSS_first_frame_offset(const BYTE* pbyHeader_p) {
  const WORD wField = static_cast<WORD>((pbyHeader_p[0] << 8) | pbyHeader_p[1]);
  const WORD wFirstFrameBits = static_cast<WORD>(wField >> 4);
  const WORD wBits =
      wFirstFrameBits != 0 ? wFirstFrameBits : static_cast<WORD>(((wField & 0x0F) << 8) | pbyHeader_p[2]);
  return static_cast<WORD>(wBits >> 3);
}

// The writer's encoding of the first-frame offset in bytes 0 and 1; byte 2 stays.
inline void ZUNDSS_set_first_frame_offset(BYTE* pbyHeader_p, DWORD dwOffset_p) {
  const WORD wField = static_cast<WORD>((dwOffset_p << 7) | 0x0F);
  pbyHeader_p[0] = static_cast<BYTE>(wField >> 8);
  pbyHeader_p[1] = static_cast<BYTE>(wField & 0xFF);
}

// Frame count as the header gives it, without the block check.
inline BYTE ZUNDSS_frame_count(const BYTE* pbyHeader_p) {
  const BYTE byFrameCount = pbyHeader_p[3];
  if (byFrameCount != 0 && byFrameCount != 255) return byFrameCount;
  return pbyHeader_p[4] == 255 ? 0 : pbyHeader_p[4];
}

// Byte 3 carries the count from here on. A count of 0 there would send a
// reader to byte 4, which then must read as no frame either.
inline void ZUNDSS_set_frame_count(BYTE* pbyHeader_p, BYTE byCount_p) {
  pbyHeader_p[3] = byCount_p;
  if (byCount_p == 0) pbyHeader_p[4] = 0xFF;
}

inline BYTE ZUNDSS_block_compression_id(const BYTE* pbyHeader_p) { return pbyHeader_p[5]; }
inline void ZUNDSS_set_block_compression_id(BYTE* pbyHeader_p, BYTE byId_p) { pbyHeader_p[5] = byId_p; }

// A block with no frame put yet: first-frame offset 6, no frame, this id.
// The rest of the block is zeros.
inline void ZUNDSS_make_fresh_block(BYTE* pbyBlock_p, DWORD dwBlockSize_p, BYTE byId_p) {
  std::memset(pbyBlock_p, 0, dwBlockSize_p);
  const BYTE kFreshHeader[6] = {0x03, 0x0F, 0xFF, 0x00, 0xFF, byId_p};
  std::memcpy(pbyBlock_p, kFreshHeader, sizeof kFreshHeader);
}

// Frame count of a block header as the block check gives it, without
// replacing anything: 0 for a block the check refuses.
BYTE ZUNDSS_checked_frame_count(const BYTE* pbyHeader_p);
