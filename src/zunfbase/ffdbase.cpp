/*
 * Supplies the answers a file driver falls back on when its own class does not override an
 * operation. Operations that need a concrete format go through one helper that logs and refuses
 * with FFD_NOT_SUPPORTED, while the getters and setters for names, sound length, callback and
 * disk-space warning work on members that the derived driver shares. Those members start out zero
 * or empty, so a getter answers from that state until something fills them. The constructor
 * registers the log module before its first trace line, and refusals are logged before the error
 * code is returned.
 */
#include "ffdbase.h"

#include <cstring>

#include "zunfbase_log.h"

namespace {

// Appends text to a NUL-terminated buffer without passing its end; answers
// false when the text did not fit whole.
bool bounded_append(char* buffer, size_t size, const char* text) {
  size_t used = std::strlen(buffer);
  size_t add = std::strlen(text);
  // The terminator needs a byte too, hence >= and not >: in a 260-byte buffer, used + add may
  // reach 259 at most. On refusal the buffer keeps its earlier text unchanged.
  if (used + add >= size) return false;
  // Copying add + 1 bytes brings the NUL along, so a following append finds the new end with
  // strlen.
  std::memcpy(buffer + used, text, add + 1);
  return true;
}

}  // namespace

FFDBaseClass::FFDBaseClass() {
  char szConfigPath[MAX_PATH] = {0};
  UINT len = GetSystemDirectoryA(szConfigPath, MAX_PATH);
  // GetSystemDirectoryA answers 0 on failure and the size it needs when the buffer is too small,
  // so both bounds are tested before the text is used. The && chain stops at the first append that
  // does not fit.
  bool ok = len > 0 && len < MAX_PATH && bounded_append(szConfigPath, MAX_PATH, "\\") &&
            bounded_append(szConfigPath, MAX_PATH, "XZUNFBASE.INI");
  // Construction never fails: without a usable system directory the module
  // is registered without a configuration file.
  XZUNLOG_init_module(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, ok ? szConfigPath : nullptr);
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDBaseClass()");
  // The plain members hold indeterminate values until they are set here; the two path strings
  // construct themselves empty.
  m_tStartDateTime = 0;
  m_tEndDateTime = 0;
  std::memset(&m_ffdSampinfo, 0, sizeof m_ffdSampinfo);
  std::memset(&m_ffdCallbackParams, 0, sizeof m_ffdCallbackParams);
  m_bInstruction = FALSE;
  m_dwSoundDataLength = 0;
  m_dwDiskspaceWarningBytes = 0;
  m_msLength = 0;
  // FFDGetWfx() takes null as "no format known" and refuses on it.
  m_pWfx = nullptr;
}

FFDBaseClass::~FFDBaseClass() {
  BASE_LOG_ENTRY("-----FFDBaseClass::~FFDBaseClass()");
  // Swapping with an empty temporary gives the string's storage to the temporary, which frees it
  // at the end of the statement.
  std::string().swap(m_cstrFilepath);
  std::string().swap(m_cstrFilename);
}

// Takes no output pointer, so whatever the caller of a refused operation passed in stays
// unwritten; only the return code tells the outcome.
FFD_ERROR FFDBaseClass::not_supported(const char* entry, const char* text) {
  BASE_LOG_ENTRY(entry);
  BASE_LOG_ERROR(FFD_NOT_SUPPORTED, text);
  return FFD_NOT_SUPPORTED;
}

FFD_ERROR FFDBaseClass::FFDGetDSSEncrypted(FFD_BOOL*) {
  return not_supported("-----FFDBaseClass::FFDGetDSSEncrypted(.)", "FFD_NOT_SUPPORTED FFDGetDSSEncrypted()");
}
FFD_ERROR FFDBaseClass::FFDGetCurrentPos(DWORD*) {
  return not_supported("-----FFDBaseClass::FFDGetCurrentPos(.)", "FFD_NOT_SUPPORTED FFDGetCurrentPos()");
}
FFD_ERROR FFDBaseClass::FFDGetDictationFileSize(DWORD*) {
  return not_supported("-----FFDBaseClass::FFDGetDictationFileSize(.)", "FFD_NOT_SUPPORTED FFDGetDictationFileSize()");
}
FFD_ERROR FFDBaseClass::FFDGetGranularitySize(LPGRANULARITY_INFO) {
  return not_supported("-----FFDBaseClass::FFDGetGranularitySize(.)", "FFDGetGranularitySize() FFD_NOT_SUPPORTED");
}
FFD_ERROR FFDBaseClass::FFDGetAudioInfo(FFD_AUDIO_INFO*, DWORD) {
  return not_supported("-----FFDBaseClass::FFDGetAudioInfo(..)", "FFD_NOT_SUPPORTED FFDGetAudioInfo()");
}
FFD_ERROR FFDBaseClass::FFDGetSizeOfData(DWORD, FFD_READ_INFO**) {
  return not_supported("-----FFDBaseClass::FFDGetSizeOfData(..)", "FFD_NOT_SUPPORTED FFDGetSizeOfData()");
}
FFD_ERROR FFDBaseClass::FFDAudioSeek(DWORD, DWORD*) {
  return not_supported("-----FFDBaseClass::FFDAudioSeek(..)", "FFD_NOT_SUPPORTED FFDAudioSeek()");
}
FFD_ERROR FFDBaseClass::FFDReadData(FFD_READ_INFO*, DWORD, void*) {
  return not_supported("-----FFDBaseClass::FFDReadData(.)", "FFD_NOT_SUPPORTED FFDReadData()");
}
FFD_ERROR FFDBaseClass::FFDWriteData(DWORD, DWORD, void*) {
  return not_supported("-----FFDBaseClass::FFDWriteData(.)", "FFD_NOT_SUPPORTED FFDWriteData()");
}
FFD_ERROR FFDBaseClass::FFDDeleteData(DWORD) {
  return not_supported("-----FFDBaseClass::FFDDeleteData(.)", "FFD_NOT_SUPPORTED FFDDeleteData()");
}
FFD_ERROR FFDBaseClass::FFDUndoLast() {
  return not_supported("-----FFDBaseClass::FFDUndoLast()", "FFD_NOT_SUPPORTED FFDUndoLast()");
}
FFD_ERROR FFDBaseClass::FFDStoreActualFileStatus() {
  return not_supported("-----FFDBaseClass::FFDStoreActualFileStatus()", "FFD_NOT_SUPPORTED FFDStoreActualFileStatus()");
}
FFD_ERROR FFDBaseClass::FFDRestoreFileStatus() {
  return not_supported("-----FFDBaseClass::FFDRestoreFileStatus()", "FFD_NOT_SUPPORTED FFDRestoreFileStatus()");
}
// CZundss does not override this one, so an open DSS or DS2 file gives this refusal as well.
FFD_ERROR FFDBaseClass::FFDGetDownloadLength(DWORD*) {
  return not_supported("-----FFDBaseClass::FFDGetDownloadLength(.)", "FFD_NOT_SUPPORTED FFDGetDownloadLength()");
}

// Shared by the file name and file path getters; size_format exists because the two log the buffer
// size with different formats.
FFD_ERROR FFDBaseClass::copy_string_out(const std::string& value, char* lpffdBuffer, DWORD ffdBufferSize,
                                        const char* size_format) {
  BASE_LOG_PARAM("lpffdBuffer", "%p", static_cast<void*>(lpffdBuffer));
  BASE_LOG_PARAM("ffdBufferSize", size_format, ffdBufferSize);
  const DWORD dwLen = static_cast<DWORD>(value.size());
  BASE_LOG_VALUE("dwLen", "%ld", dwLen);
  // The size must cover the terminator: a 5-character name needs a 6-byte buffer. A size of 0 is
  // refused here even for an empty string, and since this test comes first, a null buffer with
  // size 0 gives FFD_BUFFER_OVERFLOW rather than FFD_INVALID_PARAMETER.
  if (dwLen >= ffdBufferSize) {
    BASE_LOG_ERROR(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW");
    return FFD_BUFFER_OVERFLOW;
  }
  // A host that states room but passes no buffer gets a refusal, not a crash.
  if (lpffdBuffer == nullptr) {
    BASE_LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdBuffer == NULL");
    return FFD_INVALID_PARAMETER;
  }
  std::memcpy(lpffdBuffer, value.c_str(), dwLen + 1);
  BASE_LOG_VALUE("lpffdBuffer", "%s", lpffdBuffer);
  return FFD_NOERROR;
}

FFD_ERROR FFDBaseClass::FFDGetFileName(char* lpffdBuffer, DWORD ffdBufferSize) {
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDGetFileName(..)");
  return copy_string_out(m_cstrFilename, lpffdBuffer, ffdBufferSize, "%d");
}

FFD_ERROR FFDBaseClass::FFDGetFilePath(char* lpffdBuffer, DWORD ffdBufferSize) {
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDGetFilePath(..)");
  return copy_string_out(m_cstrFilepath, lpffdBuffer, ffdBufferSize, "%ld");
}

// CZundss replaces this with its own version; here the answer is simply the stored member, 0 after
// construction.
FFD_ERROR FFDBaseClass::FFDGetSoundDataLength(DWORD* lpffdSoundDataLength) {
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDGetSoundDataLength(.)");
  BASE_LOG_PARAM("lpffdSoundDataLength", "%p", static_cast<void*>(lpffdSoundDataLength));
  if (lpffdSoundDataLength == nullptr) {
    BASE_LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdSoundDataLength == NULL");
    return FFD_INVALID_PARAMETER;
  }
  *lpffdSoundDataLength = m_dwSoundDataLength;
  BASE_LOG_VALUE("*lpffdSoundDataLength", "%u", *lpffdSoundDataLength);
  return FFD_NOERROR;
}

FFD_ERROR FFDBaseClass::FFDSetDiskspaceWarningTime(DWORD ffdWarningUnit) {
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDSetDiskspaceWarningTime(.)");
  BASE_LOG_PARAM("ffdWarningUnit", "%lu", ffdWarningUnit);
  // The value is a byte count already; nothing converts it.
  m_dwDiskspaceWarningBytes = ffdWarningUnit;
  BASE_LOG_VALUE("m_dwDiskspaceWarningBytes", "%lu", m_dwDiskspaceWarningBytes);
  return FFD_NOERROR;
}

FFD_ERROR FFDBaseClass::FFDSetCallbackAddress(DWORD_PTR ffdCallbackAddress) {
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDSetCallbackAddress(.)");
  // Replaces the callback address alone; the other fields of the callback parameters keep their
  // values.
  m_ffdCallbackParams.dwCallback = ffdCallbackAddress;
  // The cast narrows only the logged value to 32 bits; the member keeps the full pointer width.
  BASE_LOG_VALUE("m_ffdCallbackParams.dwCallback", "%u", static_cast<uint32_t>(m_ffdCallbackParams.dwCallback));
  return FFD_NOERROR;
}

FFD_ERROR FFDBaseClass::FFDGetWfx(WAVEFORMATEX* lpWfx, DWORD ffdBufferSize) {
  BASE_LOG_ENTRY("-----FFDBaseClass::FFDGetWfx(..)");
  BASE_LOG_PARAM("lpWfx", "%p", static_cast<void*>(lpWfx));
  BASE_LOG_PARAM("ffdBufferSize", "%ld", ffdBufferSize);
  if (m_pWfx == nullptr) {
    BASE_LOG_ERROR(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR");
    return FFD_INTERNAL_ERROR;
  }
  // A WAVEFORMATEX may be followed by cbSize bytes of format-specific data, so a cbSize of 22 asks
  // the host for 22 bytes more than the structure itself.
  const DWORD dwSize = static_cast<DWORD>(sizeof(WAVEFORMATEX)) + m_pWfx->cbSize;
  if (ffdBufferSize < dwSize) {
    BASE_LOG_ERROR(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW");
    return FFD_BUFFER_OVERFLOW;
  }
  if (lpWfx == nullptr) {
    BASE_LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpWfx == NULL");
    return FFD_INVALID_PARAMETER;
  }
  // Copies structure and extra bytes in one go, which requires m_pWfx to point to one contiguous
  // block of dwSize bytes.
  std::memcpy(lpWfx, m_pWfx, dwSize);
  BASE_LOG_VALUE("lpWfx -> wFormatTag", "%u", static_cast<unsigned>(lpWfx->wFormatTag));
  return FFD_NOERROR;
}

FFD_ERROR FFDBaseClass::test_create_file(const char* lpszFilepath_p, DWORD* pdwLastError, DWORD dwDesiredAccess_p,
                                         DWORD dwShareMode_p, DWORD dwCreationDistribution_p,
                                         DWORD dwFlagsAndAttributes_p) {
  BASE_LOG_ENTRY("-----FFDBaseClass::test_create_file(...)");
  const DWORD dwLastError = ZUNFBASE_test_create_file(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p,
                                                      dwCreationDistribution_p, dwFlagsAndAttributes_p);
  // The raw Win32 code is optional for the caller; the return value carries the same result
  // translated to an FFD_ERROR.
  if (pdwLastError != nullptr) *pdwLastError = dwLastError;
  // The mapping is virtual, so a derived driver that overrides it also changes what this probe
  // returns.
  return map_last_error_to_FFDError(dwLastError);
}
