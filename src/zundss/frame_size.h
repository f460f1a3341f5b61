// Frame sizes by compression id: ZUNDSS_frame_size for the hot paths, the
// same table without a call, and the checked forms that log and answer an
// error (defined in blocks.cpp and delivery.cpp).
#pragma once

#include "ffd.h"
#include "win32.h"

// Size in bytes of the frame at pbyFrame_p (working order) of the given
// compression id; 0 for an id that has no frames (5 and above 6). Reads
// frame byte 0 for id 1 and frame byte 1 for id 3, nothing for the others.
inline DWORD ZUNDSS_frame_size(const BYTE* pbyFrame_p, BYTE byCompressionId_p) {
  switch (byCompressionId_p) {
    case 0:
    case 4:
      return 41;
    case 1:
      return pbyFrame_p[0] >= 0x80 ? 41 : 9;
    case 2:
      return 24;
    case 3:
      return (pbyFrame_p[1] & 0x02) != 0 ? 4 : 24;
    case 6:
      return 56;
    default:
      return 0;
  }
}

// The size of every frame of an id whose frames are all of one size (0, 2,
// 4, 6); 0 for the ids whose frames tell their size and the ids without
// frames.
inline DWORD ZUNDSS_fixed_frame_size(BYTE byCompressionId_p) {
  switch (byCompressionId_p) {
    case 0:
    case 4:
      return 41;
    case 2:
      return 24;
    case 6:
      return 56;
    default:
      return 0;
  }
}

// Frame size of a frame of the given compression id (frame bytes in working
// order); FFD_INVALID_FORMATTAG for an id that has no frames.
FFD_ERROR ZUNDSS_get_size_of_frame(const BYTE* pbyFrame_p, BYTE byCompressionId_p, DWORD* pdwSize_p);
// Puts one frame into one host slot of dwBufferSize_p bytes.
FFD_ERROR ZUNDSS_transfer_to_buffer(const BYTE* pbyFrame_p, BYTE byCompressionId_p, BYTE* pbyDestBuffer,
                                    DWORD dwBufferSize_p, DWORD* pdwFrameSize_p);
