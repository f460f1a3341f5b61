// The file-status snapshot: the records of the piece list stored into a file
// of the temporary folder and read back. The audio is never copied: the
// records point into blocks that stay in the dictation, which only grows.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "file_io.h"
#include "piece_list.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

DWORD list_length(const CZundss& z) { return ZUNDSS_record_count(z.m_pDirHeader, z.dir_capacity()); }

}  // namespace

FFD_ERROR CZundss::FFDStoreActualFileStatus() {
  LOG_ENTRY("-----CZundss::FFDStoreActualFileStatus()");
  if (m_bReadOnly) {
    LOG_ERROR(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY StoreActualFileStatus");
    return FFD_ERROR_READ_ONLY;
  }

  // One snapshot per object: the old one goes first, whatever happens to it.
  if (m_hStatusFile != nullptr) {
    if (!CloseHandle(m_hStatusFile)) LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(m_hStatusFile)");
    m_hStatusFile = nullptr;
  }
  if (m_szFileStatusPath[0] != '\0') {
    if (!DeleteFileA(m_szFileStatusPath)) {
      LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(m_szFileStatusPath)");
    }
    m_szFileStatusPath[0] = '\0';
  }

  try {
    char szTempPath[MAX_PATH];
    std::memset(szTempPath, 0, sizeof szTempPath);
    const DWORD dwTempLength = GetTempPathA(sizeof szTempPath, szTempPath);
    if (dwTempLength == 0)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after GetTempPath()");
    if (dwTempLength >= sizeof szTempPath)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, FFD_FILE_IO_ERROR, "temporary folder longer than 259 characters");

    // A name no one can foresee, created exclusively and for this user
    // alone: the temporary folder is shared, and a name that others can
    // predict they can take in advance. Nothing but this object uses the name.
    // The path is written only when the file was made.
    HANDLE hFile =
        CreateTempFileA(szTempPath, ".csf", GENERIC_READ | GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, m_szFileStatusPath);
    if (hFile == INVALID_HANDLE_VALUE)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after CreateTempFile()");
    m_hStatusFile = hFile;
    LOG_VALUE("m_szFileStatusPath", "%s", m_szFileStatusPath);

    // A list without sound is stored as no record: restored after audio
    // was written, the reset record would count as a frame of it.
    const DWORD dwNrOfEntries = list_is_empty() ? 0 : list_length(*this);
    LOG_VALUE("dwNrOfEntries", "%lu", dwNrOfEntries);
    DWORD dwWritten = 0;
    DWORD dwError = ZUNDSS_write_file(m_hStatusFile, &dwNrOfEntries, sizeof dwNrOfEntries, &dwWritten);
    if (dwError == 0 && dwWritten != sizeof dwNrOfEntries) dwError = ERROR_DISK_FULL;
    if (dwError != 0)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "by ZUNWAVE_write_file(...) dwNrOfEntries -> FFD_FILE_IO_ERROR");
    const DWORD dwRecordBytes = dwNrOfEntries * static_cast<DWORD>(sizeof(DIR_ENTRY));
    if (dwRecordBytes > 0) {
      dwError = ZUNDSS_write_file(m_hStatusFile, m_pDirHeader, dwRecordBytes, &dwWritten);
      if (dwError == 0 && dwWritten != dwRecordBytes) dwError = ERROR_DISK_FULL;
      if (dwError != 0)
        ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "by ZUNWAVE_write_file(...) m_pDirHeader-> FFD_FILE_IO_ERROR");
    }

    if (m_bModified) m_tEndDateTime = static_cast<int64_t>(time(nullptr));

    if (SetFilePointer(m_hStatusFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after SetFilePointer() file status file");
    }
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    LOG_ERROR(ffdError, "catched in FFDStoreActualFileStatus()");
    return ffdError;
  }
}

FFD_ERROR CZundss::FFDRestoreFileStatus() {
  LOG_ENTRY("-----CZundss::FFDRestoreFileStatus()");
  if (m_bReadOnly) {
    LOG_ERROR(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY RestoreFileStatus");
    return FFD_ERROR_READ_ONLY;
  }
  try {
    if (m_szFileStatusPath[0] == '\0' || m_hStatusFile == nullptr) {
      ZUNDSS_FAIL(FFD_NO_STORED_FILE_STATUS, "FFD_NO_STORED_FILE_STATUS");
    }
    if (m_pDirHeader == nullptr)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, FFD_FILE_IO_ERROR, "no directory image to restore into");
    if (SetFilePointer(m_hStatusFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after SetFilePointer() filestatus file");
    }

    // A read that delivers fewer bytes than asked has failed.
    auto read_exactly = [this](void* pBuffer, DWORD dwBytes, const char* pszText) {
      DWORD dwRead = 0;
      DWORD dwError = ZUNDSS_read_file(m_hStatusFile, pBuffer, dwBytes, &dwRead);
      if (dwError == 0 && dwRead != dwBytes) dwError = ERROR_HANDLE_EOF;
      if (dwError != 0) ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, pszText);
    };
    DWORD dwNrOfEntries = 0;
    read_exactly(&dwNrOfEntries, sizeof dwNrOfEntries, "by ZUNWAVE_read_file(...) dwNrOfEntries -> FFD_FILE_IO_ERROR");
    LOG_VALUE("dwNrOfEntries", "%lu", dwNrOfEntries);
    const uint64_t qwRecordBytes = static_cast<uint64_t>(dwNrOfEntries) * sizeof(DIR_ENTRY);
    if (qwRecordBytes > m_dwDirSize) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, FFD_FILE_IO_ERROR,
                           "dwNrOfEntries does not fit the directory image -> FFD_FILE_IO_ERROR");
    }

    // Read aside first: a snapshot that cannot be read whole leaves the
    // list as it was, instead of a partial list that the next flush and the
    // close would take for the dictation.
    const DWORD dwRecordBytes = static_cast<DWORD>(qwRecordBytes);
    // Out of memory is what happened, and the list is as it was: the answer
    // says so, as every operation may (the entry layer answers it for a
    // failed allocation anywhere).
    BYTE* pbyRecords = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, dwRecordBytes > 0 ? dwRecordBytes : 1));
    if (pbyRecords == nullptr) {
      ZUNDSS_FAIL(FFD_ERROR_OUTOFMEMORY, "by HeapAlloc() directory entries -> FFD_ERROR_OUTOFMEMORY");
    }
    try {
      if (dwRecordBytes > 0) {
        read_exactly(pbyRecords, dwRecordBytes, "by ZUNWAVE_read_file(...) directory entries -> FFD_FILE_IO_ERROR");
      }
    } catch (...) {
      HeapFree(GetProcessHeap(), 0, pbyRecords);
      throw;
    }
    // The list in place is kept aside: a restore that cannot be stored in
    // the directory file is taken back whole.
    BYTE* pbyPrevious = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, m_dwDirSize));
    if (pbyPrevious == nullptr) {
      HeapFree(GetProcessHeap(), 0, pbyRecords);
      ZUNDSS_FAIL(FFD_ERROR_OUTOFMEMORY, "by HeapAlloc() directory image -> FFD_ERROR_OUTOFMEMORY");
    }
    std::memcpy(pbyPrevious, m_pDirHeader, m_dwDirSize);
    // The zero bytes behind the records form the end record.
    std::memset(m_pDirHeader, 0, m_dwDirSize);
    std::memcpy(m_pDirHeader, pbyRecords, dwRecordBytes);
    HeapFree(GetProcessHeap(), 0, pbyRecords);
    // Stored at once, as every edit is: a close that fails, or a crash,
    // must leave the next open the list the host has now.
    const FFD_ERROR ffdFlush = flush_dir_file();
    if (ffdFlush != FFD_NOERROR) {
      std::memcpy(m_pDirHeader, pbyPrevious, m_dwDirSize);
      HeapFree(GetProcessHeap(), 0, pbyPrevious);
      rewrite_dir_file();
      ZUNDSS_FAIL(ffdFlush, "by flush_dir_file(), list taken back");
    }
    HeapFree(GetProcessHeap(), 0, pbyPrevious);
    // Length and position follow the restored list, as after every other
    // change of the list; the first record of a dictation without sound
    // holds no frame.
    recount_length();
    if (m_dwNrOfDataBlocks == 0) m_msLength = 0;
    if (m_msCurrentPos > m_msLength) m_msCurrentPos = m_msLength;
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    LOG_ERROR(ffdError, "catched in FFDRestoreFileStatus()");
    return ffdError;
  }
}
