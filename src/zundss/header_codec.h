// The header blocks' own rules: the format's self-identifiers, building
// new header blocks, encoding the digit fields and reading the start date
// and time back (defined in header_codec.cpp and headers.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "dss_format.h"
#include "ffd.h"
#include "win32.h"

// Whether the three bytes at pId_p (header block 1 from byte 1 on) are a
// self-identifier of the format: "dss", "ds2" or "enc" (a protected file).
inline bool ZUNDSS_is_selfidentifier(const void* pId_p) {
  return std::memcmp(pId_p, "dss", 3) == 0 || std::memcmp(pId_p, "ds2", 3) == 0 || std::memcmp(pId_p, "enc", 3) == 0;
}

// Six ASCII digits "YYMMDD", "HHMMSS" (local time; the year modulo 100) and
// "HHMMSS" for a length in milliseconds. No terminator is written.
void ZUNDSS_encode_date(time_t tTime_p, char* pchField_p);
void ZUNDSS_encode_time(time_t tTime_p, char* pchField_p);
void ZUNDSS_encode_length(FFD_MILLISECONDS msLength_p, char* pchField_p);

// Fills the three header images of a new file (512 bytes each). Answers
// FFD_INVALID_FORMAT for a 16000 Hz file whose name does not end in ".DS2";
// the images are then only filled with 0xFF.
FFD_ERROR ZUNDSS_build_new_headers(const char* pszPath_p, DWORD dwSamplesPerSec_p, BOOL bInstruction_p, time_t tNow_p,
                                   BYTE* pbyHeader1_p, BYTE* pbyHeader2_p, BYTE* pbyHeader3_p);

// Start date and time of header block 1 as seconds since the epoch (local
// time); the time now when the digits name no time.
int64_t ZUNDSS_start_date_time_to_time_t(const DSS_FILEHEADER* pHeader_p);
