/*
 * Fills the header blocks of a new file in memory and turns times and lengths into their six-digit
 * text fields. The builder first sets all three blocks to 0xFF, then picks the format from the
 * path's extension, stamps the start date and time, and completes header 2 for recordings only.
 * Nothing is written to disk here, and a refused format leaves the buffers partly filled.
 */
#include "header_codec.h"

#include <cstdio>
#include <cstring>

#include "dss_format.h"
#include "sound_formats.h"
#include "zundss.h"

namespace {

// Writes exactly six characters and no terminator, since the next header field follows directly.
// Negative values become 00 and larger ones keep their last two digits, so 123 gives 23.
void put_pairs(int a, int b, int c, char* pchField_p) {
  char text[16];
  // Each pair holds two digits; values are kept in 0..99 so they always fit.
  auto pair = [](int v) { return static_cast<unsigned>(v < 0 ? 0 : v) % 100u; };
  std::snprintf(text, sizeof text, "%02u%02u%02u", pair(a), pair(b), pair(c));
  std::memcpy(pchField_p, text, 6);
}

struct tm local_time(time_t tTime_p) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  // A failed conversion yields an all-zero time, which encodes as date 000100 and time 000000.
  if (ms_localtime_s(&local, &tTime_p) != 0) std::memset(&local, 0, sizeof local);
  return local;
}

}  // namespace

void ZUNDSS_encode_date(time_t tTime_p, char* pchField_p) {
  const struct tm t = local_time(tTime_p);
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 7 give 240307.
  put_pairs((t.tm_year + 1900) % 100, t.tm_mon + 1, t.tm_mday, pchField_p);
}

void ZUNDSS_encode_time(time_t tTime_p, char* pchField_p) {
  const struct tm t = local_time(tTime_p);
  put_pairs(t.tm_hour, t.tm_min, t.tm_sec, pchField_p);
}

// Fractions of a second are dropped: 3725999 ms is 1 hour and 125 whole seconds, giving 010205.
void ZUNDSS_encode_length(FFD_MILLISECONDS msLength_p, char* pchField_p) {
  const DWORD dwHours = msLength_p / 3600000u;
  const DWORD dwRest = msLength_p % 3600000u;
  // Sounds of 100 hours and more keep 99 hours: the pair holds two digits.
  put_pairs(static_cast<int>(dwHours > 99 ? 99 : dwHours), static_cast<int>((dwRest / 1000) / 60),
            static_cast<int>((dwRest / 1000) % 60), pchField_p);
}

FFD_ERROR ZUNDSS_build_new_headers(const char* pszPath_p, DWORD dwSamplesPerSec_p, BOOL bInstruction_p, time_t tNow_p,
                                   BYTE* pbyHeader1_p, BYTE* pbyHeader2_p, BYTE* pbyHeader3_p) {
  std::memset(pbyHeader1_p, 0xFF, DSS_BLOCK_SIZE);
  std::memset(pbyHeader2_p, 0xFF, DSS_BLOCK_SIZE);
  std::memset(pbyHeader3_p, 0xFF, DSS_BLOCK_SIZE);
  auto* h1 = reinterpret_cast<DSS_FILEHEADER*>(pbyHeader1_p);
  auto* h2 = reinterpret_cast<DSS_FILEHEADER_2*>(pbyHeader2_p);

  h1->wFormatSubCode = 1;
  const char* pszExtension = PathFindExtensionA(pszPath_p);
  // The comparison ignores case. It comes before the rate test because 16000 samples per second is
  // accepted only with this extension.
  const bool bDs2 = lstrcmpiA(pszExtension, ".DS2") == 0;
  if (bDs2) {
    std::memcpy(h1->selfidentifier, "ds2", 3);
    h1->wFormatCode = 2;
    h1->wFormatSubCode = 3;
  } else if (dwSamplesPerSec_p == 16000) {
    return FFD_INVALID_FORMAT;
  } else if (lstrcmpiA(pszExtension, ".DSS") == 0) {
    std::memcpy(h1->selfidentifier, "dss", 3);
    h1->wFormatCode = 1;
    h1->wFormatSubCode = 1;
  }
  // Any other extension keeps FF FF FF and 0xFFFF; the open's header test refuses it.

  h1->dwLicenseeId = 3;
  std::memset(h1->byReserved0C, 0, sizeof h1->byReserved0C);
  const BYTE kReserved22[4] = {0xFE, 0xFF, 0xFB, 0xFF};
  std::memcpy(h1->byReserved22, kReserved22, sizeof kReserved22);
  std::memset(h1->chLength, 0, sizeof h1->chLength);
  h1->byReserved44[0] = 0xFF;
  h1->byReserved44[1] = 0x00;
  ZUNDSS_encode_date(tNow_p, h1->chStartDate);
  ZUNDSS_encode_time(tNow_p, h1->chStartTime);

  // An instruction file stops here, so header blocks 2 and 3 stay entirely 0xFF.
  if (bInstruction_p) {
    h1->byNrOfHeaders = 1;
    h1->wInstructionMark = DSS_INSTRUCTION_MARK;
    return FFD_NOERROR;
  }
  h1->byNrOfHeaders = 3;
  h1->wInstructionMark = DSS_NO_INSTRUCTION_MARK;
  // Header 2: bytes 0x02 to 0x1A7 zero but for the id; the rest stays 0xFF.
  std::memset(pbyHeader2_p, 0, offsetof(DSS_FILEHEADER_2, byReserved1A8));
  // These fields must be set after the clearing above, which would otherwise wipe them.
  h2->wHeader2Id = 1;
  h2->byCompressionId = ZUNDSS_compression_id_for_rate(dwSamplesPerSec_p);
  h2->msLength = 0;
  return FFD_NOERROR;
}
