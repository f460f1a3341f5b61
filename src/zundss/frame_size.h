// Frame sizes by compression id: ZUNDSS_frame_size for the hot paths, a
// table lookup without a call, and the checked forms that log and answer an
// error (defined in blocks.cpp and delivery.cpp). The sizes are those of the
// table of sound formats, gathered at compile time.
#pragma once

#include "ffd.h"
#include "sound_formats.h"
#include "win32.h"

// The frame sizes of the table of sound formats, indexed by compression id
// (every id with frames is below 8).
struct ZUNDSS_FRAME_SIZES {
  DWORD dwFixed[8];  // the size of every frame of an id of one size; 0 otherwise
  DWORD dwLong[8];   // the longer size of an id of two sizes
  DWORD dwShort[8];  // the shorter size of an id of two sizes
};

constexpr ZUNDSS_FRAME_SIZES ZUNDSS_frame_sizes_of_table() {
  ZUNDSS_FRAME_SIZES sizes{};
  for (const ZUNDSS_SOUND_FORMAT& format : kZundssSoundFormats) {
    if (format.dwShortFrameLength == 0) {
      sizes.dwFixed[format.byCompressionId] = format.dwFrameLength;
    } else {
      sizes.dwLong[format.byCompressionId] = format.dwFrameLength;
      sizes.dwShort[format.byCompressionId] = format.dwShortFrameLength;
    }
  }
  return sizes;
}

inline constexpr ZUNDSS_FRAME_SIZES kZundssFrameSizes = ZUNDSS_frame_sizes_of_table();

// The frames of ids 1 and 3 tell their size by a bit of their own (below);
// every other id of the table has frames of one size.
static_assert(kZundssFrameSizes.dwShort[1] != 0 && kZundssFrameSizes.dwShort[3] != 0 &&
                  kZundssFrameSizes.dwShort[0] == 0 && kZundssFrameSizes.dwShort[2] == 0 &&
                  kZundssFrameSizes.dwShort[4] == 0 && kZundssFrameSizes.dwShort[6] == 0,
              "ids of two frame sizes are 1 and 3");

// The size of every frame of an id whose frames are all of one size (0, 2,
// 4, 6); 0 for the ids whose frames tell their size and the ids without
// frames.
constexpr DWORD ZUNDSS_fixed_frame_size(BYTE byCompressionId_p) {
  return byCompressionId_p < 8 ? kZundssFrameSizes.dwFixed[byCompressionId_p] : 0;
}

// Whether the frames of an id come in two sizes, each frame telling its own
// by one of its bytes (ids 1 and 3). Such frames are measured frame by
// frame, and a host slot that holds one has its last byte set to 1.
constexpr bool ZUNDSS_frames_tell_their_size(BYTE byCompressionId_p) {
  return byCompressionId_p < 8 && kZundssFrameSizes.dwShort[byCompressionId_p] != 0;
}

// The frame byte that tells the size, counted from the frame's start: byte
// 1 for id 3, byte 0 for every other id (only id 1 reads it).
constexpr DWORD ZUNDSS_size_byte(BYTE byCompressionId_p) { return byCompressionId_p == 3 ? 1 : 0; }

// Size in bytes of the frame at pbyFrame_p (working order) of the given
// compression id; 0 for an id that has no frames (5 and above 6). Reads
// frame byte 0 for id 1 and frame byte 1 for id 3, nothing for the others.
inline DWORD ZUNDSS_frame_size(const BYTE* pbyFrame_p, BYTE byCompressionId_p) {
  switch (byCompressionId_p) {
    case 1:
      return pbyFrame_p[0] >= 0x80 ? kZundssFrameSizes.dwLong[1] : kZundssFrameSizes.dwShort[1];
    case 3:
      return (pbyFrame_p[1] & 0x02) != 0 ? kZundssFrameSizes.dwShort[3] : kZundssFrameSizes.dwLong[3];
    default:
      return ZUNDSS_fixed_frame_size(byCompressionId_p);
  }
}

// Frame size of a frame of the given compression id (frame bytes in working
// order); FFD_INVALID_FORMATTAG for an id that has no frames.
FFD_ERROR ZUNDSS_get_size_of_frame(const BYTE* pbyFrame_p, BYTE byCompressionId_p, DWORD* pdwSize_p);
// Puts one frame into one host slot of dwBufferSize_p bytes.
FFD_ERROR ZUNDSS_transfer_to_buffer(const BYTE* pbyFrame_p, BYTE byCompressionId_p, BYTE* pbyDestBuffer,
                                    DWORD dwBufferSize_p, DWORD* pdwFrameSize_p);
