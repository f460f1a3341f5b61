// The sound formats, one row for each compression id that has frames:
// what the host is told (coding type, rate, slot size, bytes per second),
// the length of a slot in milliseconds, the bytes a frame of the format
// takes at most (a slot's last byte is not stored) and, for the ids whose
// frames come in two sizes, the shorter size (frame_size.h tells which
// frame is which).
#pragma once

#include "ffd.h"
#include "win32.h"

// The two coding types (wCodingType): DSS frames and TrueSpeech frames.
constexpr WORD ZUNDSS_CODING_DSS = 0x20;
constexpr WORD ZUNDSS_CODING_TRUESPEECH = 0x10;

struct ZUNDSS_SOUND_FORMAT {
  BYTE byCompressionId;
  WORD wCodingType;
  DWORD dwSamplesPerSec;
  WORD wBlockAlign;
  DWORD dwAvgBytesPerSec;
  FFD_MILLISECONDS msGranularity;
  DWORD dwFrameLength;
  DWORD dwShortFrameLength;  // 0: every frame is dwFrameLength long
};

inline constexpr ZUNDSS_SOUND_FORMAT kZundssSoundFormats[] = {
    {0, ZUNDSS_CODING_DSS, 12000, 42, 1750, 24, 41, 0},       //
    {1, ZUNDSS_CODING_DSS, 12000, 42, 1750, 24, 41, 9},       //
    {2, ZUNDSS_CODING_TRUESPEECH, 8000, 25, 834, 30, 24, 0},  //
    {3, ZUNDSS_CODING_TRUESPEECH, 8000, 25, 834, 30, 24, 4},  //
    {4, ZUNDSS_CODING_DSS, 8000, 42, 1167, 36, 41, 0},        //
    {6, ZUNDSS_CODING_DSS, 16000, 57, 3563, 16, 56, 0},       //
};

// The row of a compression id; nullptr for an id without frames (5, above 6).
constexpr const ZUNDSS_SOUND_FORMAT* ZUNDSS_sound_format(BYTE byCompressionId_p) {
  for (const ZUNDSS_SOUND_FORMAT& format : kZundssSoundFormats) {
    if (format.byCompressionId == byCompressionId_p) return &format;
  }
  return nullptr;
}

// The format the writer stores at a rate: 8000 Hz id 4, 16000 Hz id 6, any
// other rate id 0 (12000 Hz).
inline const ZUNDSS_SOUND_FORMAT& ZUNDSS_sound_format_for_rate(DWORD dwSamplesPerSec_p) {
  if (dwSamplesPerSec_p == 8000) return kZundssSoundFormats[4];
  if (dwSamplesPerSec_p == 16000) return kZundssSoundFormats[5];
  return kZundssSoundFormats[0];
}

// Compression id that a new file, a new block or a refused block gets at this rate.
inline BYTE ZUNDSS_compression_id_for_rate(DWORD dwSamplesPerSec_p) {
  return ZUNDSS_sound_format_for_rate(dwSamplesPerSec_p).byCompressionId;
}
