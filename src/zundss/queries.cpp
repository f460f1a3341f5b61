// What the host learns about an open dictation, and the seek.
#include "zundss.h"
#include "zundss_log.h"

namespace {

// Out-pointers that the host must give; a missing one changes nothing.
bool refuse_null(const void* p, const char* text) {
  if (p != nullptr) return false;
  // Only logs and answers; the caller itself must return FFD_INVALID_PARAMETER.
  LOG_ERROR(FFD_INVALID_PARAMETER, text);
  return true;
}

}  // namespace

// Needs no valid password, so a host can ask this first; it is FFDReadData() that refuses an
// encrypted dictation until m_bPasswordValid is set.
FFD_ERROR CZundss::FFDGetDSSEncrypted(FFD_BOOL* lpffdBool) {
  LOG_ENTRY("-----CZundss::FFDGetDSSEncrypted(.)");
  LOG_PTR("lpffdBool", lpffdBool);
  if (refuse_null(lpffdBool, "FFD_INVALID_PARAMETER lpffdBool == NULL")) return FFD_INVALID_PARAMETER;
  *lpffdBool = m_bEncrypted ? TRUE : FALSE;
  LOG_VALUE("*lpffdBool", "%ld", static_cast<DWORD>(*lpffdBool));
  return FFD_NOERROR;
}

// The position is kept in milliseconds, while the host counts bytes of delivered sound, where one
// step of m_msGranularity takes wBlockAlign bytes. Hence the conversion, whose error is passed on.
FFD_ERROR CZundss::FFDGetCurrentPos(DWORD* lpffdCurrentPos) {
  LOG_ENTRY("-----CZundss::FFDGetCurrentPos(.)");
  if (refuse_null(lpffdCurrentPos, "FFD_INVALID_PARAMETER lpffdCurrentPos == NULL")) return FFD_INVALID_PARAMETER;
  LOG_VALUE("m_msCurrentPos", "%lu", m_msCurrentPos);
  const FFD_ERROR ffdError = get_bytes_from_ms(m_msCurrentPos, lpffdCurrentPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_bytes_from_ms()");
    return ffdError;
  }
  LOG_VALUE("*lpffdCurrentPos", "%lu", *lpffdCurrentPos);
  return FFD_NOERROR;
}

// Hands out the stored size as it is, with no conversion. Positions and seeks are measured against
// FFDGetSoundDataLength() instead.
FFD_ERROR CZundss::FFDGetDictationFileSize(DWORD* lpffdDictationFileSize) {
  LOG_ENTRY("-----CZundss::FFDGetDictationFileSize(.)");
  if (refuse_null(lpffdDictationFileSize, "FFD_INVALID_PARAMETER lpffdDictationFileSize == NULL")) {
    return FFD_INVALID_PARAMETER;
  }
  *lpffdDictationFileSize = m_dwFileSize;
  LOG_VALUE("m_dwFileSize", "%lu", m_dwFileSize);
  return FFD_NOERROR;
}

// The parameter has no name because it is never touched: the answer is the same for a null
// pointer, and the host's record stays as it was.
FFD_ERROR CZundss::FFDGetGranularitySize(LPGRANULARITY_INFO) {
  LOG_ENTRY("-----CZundss::FFDGetGranularitySize(LPGRANULARITY_INFO lpffdGranuInfo)");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFDGetGranularitySize() FFD_NOT_SUPPORTED");
  return FFD_NOT_SUPPORTED;
}

FFD_ERROR CZundss::FFDGetAudioInfo(FFD_AUDIO_INFO* lpAudioInfo, DWORD ffdBufferSize) {
  LOG_ENTRY("-----CZundss::FFDGetAudioInfo(..)");
  LOG_PTR("lpAudioInfo", lpAudioInfo);
  LOG_PARAM("ffdBufferSize", "%ld", ffdBufferSize);
  // The record is filled whole or not at all: a host buffer too small for it
  // is left as it was, as for the name and format queries.
  if (ffdBufferSize < sizeof(FFD_AUDIO_INFO)) {
    LOG_ERROR(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW ffdBufferSize < sizeof(FFD_AUDIO_INFO)");
    return FFD_BUFFER_OVERFLOW;
  }
  // Tested after the size, so a null pointer with too small a size answers FFD_BUFFER_OVERFLOW.
  if (refuse_null(lpAudioInfo, "FFD_INVALID_PARAMETER lpAudioInfo == NULL")) return FFD_INVALID_PARAMETER;
  lpAudioInfo->wChannels = m_ffdSampinfo.wChannels;
  lpAudioInfo->wBitsPerSample = m_ffdSampinfo.wBitsPerSample;
  lpAudioInfo->dwAvgBytesPerSec = m_ffdSampinfo.dwAvgBytesPerSec;
  lpAudioInfo->dwSamplesPerSec = m_ffdSampinfo.dwSamplesPerSec;
  lpAudioInfo->wBlockAlign = m_ffdSampinfo.wBlockAlign;
  lpAudioInfo->byReserved1 = m_ffdSampinfo.byReserved1;
  lpAudioInfo->wCodingType = m_ffdSampinfo.wCodingType;
  lpAudioInfo->byReserved2 = m_ffdSampinfo.byReserved2;
  // The one field not taken from m_ffdSampinfo; setting it keeps old host memory from showing
  // through in the record.
  lpAudioInfo->byReserved3 = 0;
  LOG_VALUE("wChannels", "%u", static_cast<DWORD>(m_ffdSampinfo.wChannels));
  LOG_VALUE("dwSamplesPerSec", "%lu", m_ffdSampinfo.dwSamplesPerSec);
  LOG_VALUE("dwAvgBytesPerSec", "%lu", m_ffdSampinfo.dwAvgBytesPerSec);
  LOG_VALUE("wBlockAlign", "%u", static_cast<DWORD>(m_ffdSampinfo.wBlockAlign));
  LOG_VALUE("wCodingType", "%u", static_cast<DWORD>(m_ffdSampinfo.wCodingType));
  return FFD_NOERROR;
}

// Uses the same conversion as FFDGetCurrentPos(), so the host can compare the two results: they
// are equal when the position is at the end.
FFD_ERROR CZundss::FFDGetSoundDataLength(DWORD* lpffdSoundDataLength) {
  LOG_ENTRY("-----CZundss::FFDGetSoundDataLength(.)");
  if (refuse_null(lpffdSoundDataLength, "FFD_INVALID_PARAMETER lpffdSoundDataLength == NULL")) {
    return FFD_INVALID_PARAMETER;
  }
  LOG_VALUE("m_msLength", "%lu", m_msLength);
  const FFD_ERROR ffdError = get_bytes_from_ms(m_msLength, lpffdSoundDataLength);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_bytes_from_ms()");
    return ffdError;
  }
  LOG_VALUE("*lpffdSoundDataLength", "%lu", *lpffdSoundDataLength);
  return FFD_NOERROR;
}

// Moves only m_msCurrentPos, rounded down to a whole frame. The read cursor needs no reset, since
// a read goes on from it only if its msPos equals the current position. A read handle made before
// a seek to another position no longer fits: FFDReadData() refuses it with FFD_INVALID_POSITION.
FFD_ERROR CZundss::FFDAudioSeek(DWORD ffdSeekPos, DWORD* lpffdRealPos) {
  LOG_ENTRY("-----CZundss::FFDAudioSeek(..)");
  LOG_PARAM("ffdSeekPos", "%lu", ffdSeekPos);
  if (refuse_null(lpffdRealPos, "FFD_INVALID_PARAMETER lpffdRealPos == NULL")) return FFD_INVALID_PARAMETER;
  FFD_MILLISECONDS msPos = 0;
  FFD_ERROR ffdError = get_ms_from_bytes(ffdSeekPos, &msPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_ms_from_bytes()");
    return ffdError;
  }
  // Must come before the remainder below, which would otherwise divide by zero.
  if (m_msGranularity == 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR Granularity must not be 0");
    return FFD_GRANULARITY_ERROR;
  }
  // The end itself is a valid position, and seeking beyond it is no error: FFDGetSizeOfData() then
  // cuts the next read to zero bytes.
  if (msPos >= m_msLength) {
    LOG_INFO("msPos >= m_msLength, adjusted to m_msLength");
    msPos = m_msLength;
  } else {
    // With a granularity of 20, a position of 50 leaves a rest of 10 and becomes 40, the start of
    // the frame that holds it.
    const DWORD dwRest = msPos % m_msGranularity;
    LOG_VALUE("dwRest", "%lu", dwRest);
    msPos -= dwRest;
  }
  // The file pointer stays: the next read or write positions itself.
  m_msCurrentPos = msPos;
  // Converted back from the adjusted position, so the host learns where the seek really ended,
  // which may be before the byte it asked for.
  ffdError = get_bytes_from_ms(msPos, lpffdRealPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_bytes_from_ms()");
    return ffdError;
  }
  LOG_VALUE("m_msCurrentPos", "%lu", m_msCurrentPos);
  LOG_VALUE("*lpffdRealPos", "%lu", *lpffdRealPos);
  return FFD_NOERROR;
}
