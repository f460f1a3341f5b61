// The directory image and its file: set up at open (created, or taken over
// and matched), written back after each edit, released at close.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "header_codec.h"
#include "path_split.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

constexpr DWORD kDirAccess = GENERIC_READ | GENERIC_WRITE;

// The directory file lies in the dictation's folder, which others may write
// too: its name is opened as it is, never through a link that someone
// planted there, so that no flush writes into another file of the user.
constexpr DWORD kDirFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// A file that cannot hold one record is no list to take over.
constexpr DWORD kSmallestDirFile = sizeof(DIR_ENTRY);

// The largest file taken over: sixteen times what the format's writers make
// (55,188 records). Anything larger is no list this driver or another writer
// made, and reading it whole would cost the open its time and memory.
constexpr DWORD kLargestDirFile = 16 * ZUNDSS_DIR_IMAGE_SIZE;

// Whether the file at pszPath_p starts as a dictation does: a header whose
// self-identifier is one of the format's. A file that cannot be read counts
// as one, so that doubt never hands a list to the wrong dictation.
bool looks_like_dictation(const char* pszPath_p) {
  HANDLE hFile = CreateFileA(pszPath_p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return true;
  char achStart[4] = {0};
  DWORD dwRead = 0;
  const BOOL bRead = ReadFile(hFile, achStart, sizeof achStart, &dwRead, nullptr);
  CloseHandle(hFile);
  if (!bRead) return true;
  if (dwRead < sizeof achStart) return false;
  return ZUNDSS_is_selfidentifier(achStart + 1);
}

// Two dictations that differ only in their extension share one directory
// file name (memo.dss and memo.ds2 both use memo.DIR), and nothing in the
// file says whose list it is. True when another dictation of that name lies
// in the folder, or the folder cannot be searched.
bool another_dictation_shares_dir_file(const ZUNDSS_PATH_PARTS& parts_p) {
  const std::string strFolder = parts_p.drive + parts_p.directory;
  const std::string strOwnName = parts_p.filename + parts_p.extension;
  const std::string strPattern = strFolder + parts_p.filename + ".*";
  WIN32_FIND_DATAA findData;
  HANDLE hFind = FindFirstFileA(strPattern.c_str(), &findData);
  if (hFind == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND) return false;
    LOG_ERROR(dwError, "GetLastError() after FindFirstFileA(..)");
    return true;
  }
  bool bShared = false;
  do {
    if ((findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::string strName = findData.cFileName;
    // The search ignores case; the names of the file system may not.
    const std::string strBase = strName.substr(0, std::min(strName.size(), strName.rfind('.')));
    if (strName == strOwnName || strBase != parts_p.filename) continue;
    if (looks_like_dictation((strFolder + strName).c_str())) {
      LOG_VALUE("Dictation with the same directory file", "%s", findData.cFileName);
      bShared = true;
    }
  } while (!bShared && FindNextFileA(hFind, &findData));
  FindClose(hFind);
  return bShared;
}

// Creates the directory file empty. A link found at its name (symbolic, or
// another name of some file) is removed and the file made anew in one
// exclusive step: the list it might lead to is not the dictation's, and the
// file it leads to stays as it is. A link that cannot be removed, or one
// planted again at once, fails the open.
HANDLE create_empty_dir_file(const char* pszFilePath_p) {
  HANDLE hFile = CreateFileA(pszFilePath_p, kDirAccess, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, kDirFlags, nullptr);
  if (hFile == INVALID_HANDLE_VALUE && GetLastError() == ERROR_STOPPED_ON_SYMLINK) {
    LOG_INFO("Directory file is a link, not followed: replaced");
    if (!DeleteFileA(pszFilePath_p)) {
      LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(..) of a link at the DIR-file name");
      return INVALID_HANDLE_VALUE;
    }
    hFile = CreateFileA(pszFilePath_p, kDirAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, kDirFlags, nullptr);
  }
  return hFile;
}

}  // namespace

void CZundss::create_directory_file(const char* pszFilePath_p, int32_t ffdCreation_p) {
  LOG_ENTRY("-----CZundss::create_directory_file(..)");
  LOG_PARAM("pszFilePath_p", "%s", pszFilePath_p);
  LOG_PARAM("ffdCreation_p", "%ld", ffdCreation_p);
  std::memset(m_szDirFilePath, 0, sizeof m_szDirFilePath);

  // A read-only open keeps its list in memory only and touches no file.
  ZUNDSS_PATH_PARTS parts;
  if (!m_bReadOnly) {
    switch (ZUNDSS_dir_file_name(pszFilePath_p, m_szDirFilePath)) {
      case ZUNDSS_DIR_NAME::kNoFileName:
        ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, FFD_FILE_IO_ERROR, "no filename for DIR-file -> FFD_FILE_IO_ERROR");
      case ZUNDSS_DIR_NAME::kTooLong:
        ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, FFD_FILE_IO_ERROR,
                             "DIR-file name longer than 259 characters -> FFD_FILE_IO_ERROR");
      case ZUNDSS_DIR_NAME::kOk:
        break;
    }
    ZUNDSS_split_path(pszFilePath_p, &parts);  // the name above fits, so the split does
    LOG_VALUE("m_szDirFilePath", "%s", m_szDirFilePath);
  }

  BOOL bNewDirectory = TRUE;
  create_directory_mapping(m_szDirFilePath, ffdCreation_p, &bNewDirectory);

  // A list left behind beside two dictations of one name may be either's:
  // taking up the other's would play its pieces and rebuild this dictation
  // from them at the close. Reset instead, which keeps all of this
  // dictation's audio in file order.
  if (!bNewDirectory && ffdCreation_p == static_cast<int32_t>(FFD_OPEN_EXISTING) &&
      another_dictation_shares_dir_file(parts)) {
    LOG_INFO("Another dictation shares the directory file name, dir file not taken over");
  } else if (!bNewDirectory && ffdCreation_p == static_cast<int32_t>(FFD_OPEN_EXISTING)) {
    clear_after_end_record();
    log_dir_entries("Log in create_directory_file()");
    keep_dir_image();  // as it was read: the repair changes it
    if (check_dir_dss_matching() == 0) {
      LOG_INFO("DSS-file matches with directory file.");
      HeapFree(GetProcessHeap(), 0, m_pDirKept);
      m_pDirKept = nullptr;
      return;
    }
    LOG_ERROR(ZUNDSS_DIR_NOT_MATCHING, "by check_dir_sf_matching()");
    LOG_INFO("Dir file not matches with .DSS-file.");
    LOG_INFO("No recovering possible, dir file reseted");
  }

  reset_dir_image();
}

// Reset: one frame at position 0 of block 0, which the open stretches over
// the whole file. The file receives the image at the first flush.
void CZundss::reset_dir_image() {
  LOG_INFO("Reset dir file");
  if (!m_bDirIsMapping && m_dwDirSize != ZUNDSS_DIR_IMAGE_SIZE) {
    // A reset list gets the room of a new one, whatever the size of the file
    // it replaces: a list of one record could take no edit at all.
    BYTE* pbyImage = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, ZUNDSS_DIR_IMAGE_SIZE));
    if (pbyImage == nullptr)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after HeapAlloc(..) of the reset image");
    HeapFree(GetProcessHeap(), 0, m_pDirHeader);
    m_pDirHeader = reinterpret_cast<DIR_ENTRY*>(pbyImage);
    m_dwDirSize = ZUNDSS_DIR_IMAGE_SIZE;
    LOG_VALUE("m_dwDirSize", "%lu", m_dwDirSize);
  }
  std::memset(m_pDirHeader, 0, m_dwDirSize);
  m_pDirHeader[0].Status = DIR_ENTRY_USED;
}

void CZundss::create_directory_mapping(const char* pszFilePath_p, int32_t ffdCreation_p, BOOL* pbNewDirectory_p) {
  LOG_ENTRY("-----CZundss::create_directory_mapping(...)");
  LOG_PARAM("pszFilePath_p", "%s", pszFilePath_p);
  LOG_PARAM("ffdCreation_p", "%ld", ffdCreation_p);
  LOG_PARAM("pbNewDirectory_p", "%p", static_cast<void*>(pbNewDirectory_p));
  BOOL bNewDirectory = TRUE;
  DWORD dwError = 0;

  if (m_bReadOnly) {
    m_dwDirSize = ZUNDSS_DIR_IMAGE_SIZE;
    // Memory of the paging file: a read-only list is never stored.
    m_hDirFileMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, m_dwDirSize, nullptr);
    if (m_hDirFileMapping == nullptr)
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after CreateFileMapping(...)");
    m_pDirHeader = static_cast<DIR_ENTRY*>(MapViewOfFile(m_hDirFileMapping, FILE_MAP_WRITE, 0, 0, m_dwDirSize));
    if (m_pDirHeader == nullptr) dwError = GetLastError();
    m_bDirIsMapping = TRUE;
  } else {
    bool bTakeOver = false;
    if (ffdCreation_p == static_cast<int32_t>(FFD_OPEN_EXISTING)) {
      m_hDirFile = CreateFileA(pszFilePath_p, kDirAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kDirFlags, nullptr);
      if (m_hDirFile == INVALID_HANDLE_VALUE) {
        m_hDirFile = nullptr;  // not there, a link, or not to be had: made anew below
      } else {
        LOG_INFO("Existing directory file");
        // The high part too: a file of 4 GiB and 19 bytes is not 19 bytes long.
        DWORD dwSizeHigh = 0;
        m_dwDirSize = GetFileSize(m_hDirFile, &dwSizeHigh);
        if (m_dwDirSize == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
          ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after GetFileSize(..)");
        }
        LOG_VALUE("m_dwDirSize", "%lu", m_dwDirSize);
        const bool bTooLarge = dwSizeHigh != 0 || m_dwDirSize > kLargestDirFile;
        if (!bTooLarge && m_dwDirSize >= kSmallestDirFile) {
          bTakeOver = true;
        } else {
          // Empty, too short for the reset record or too large for a list:
          // started afresh without being read.
          if (bTooLarge) {
            LOG_VALUE("dwSizeHigh", "%lu", dwSizeHigh);
            LOG_INFO("Directory file too large for a piece list, created anew");
          } else if (m_dwDirSize != 0) {
            LOG_INFO("Directory file shorter than one record, created anew");
          }
          CloseHandle(m_hDirFile);
          m_hDirFile = nullptr;
          DeleteFileA(pszFilePath_p);
        }
      }
    }
    if (!bTakeOver) {
      // A file left behind is emptied without looking at it.
      m_hDirFile = create_empty_dir_file(pszFilePath_p);
      if (m_hDirFile == INVALID_HANDLE_VALUE) {
        m_hDirFile = nullptr;
        ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after CreateFile(...)");
      }
      m_dwDirSize = ZUNDSS_DIR_IMAGE_SIZE;
    }
    bNewDirectory = bTakeOver ? FALSE : TRUE;

    // A new file delivers nothing and the zeroed block stays as it is; a file
    // taken over is read whole.
    BYTE* pbyImage = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_dwDirSize));
    if (pbyImage == nullptr) {
      dwError = GetLastError();
    } else {
      DWORD dwRead = 0;
      if (!ReadFile(m_hDirFile, pbyImage, m_dwDirSize, &dwRead, nullptr)) {
        dwError = GetLastError();
        HeapFree(GetProcessHeap(), 0, pbyImage);
        pbyImage = nullptr;
      }
    }
    m_pDirHeader = reinterpret_cast<DIR_ENTRY*>(pbyImage);
    m_bDirIsMapping = FALSE;
  }

  LOG_PTR("m_pDirHeader", m_pDirHeader);
  LOG_VALUE("m_dwDirSize", "%lu", m_dwDirSize);
  if (m_pDirHeader == nullptr)
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "GetLastError() after MapViewOfFile(...)");
  if (pbNewDirectory_p != nullptr) *pbNewDirectory_p = bNewDirectory;
}

FFD_ERROR CZundss::flush_dir_file() {
  LOG_ENTRY("-----CZundss::flush_dir_file(void)");
  if (m_bDirIsMapping) {
    if (!FlushViewOfFile(m_pDirHeader, m_dwDirSize)) {
      LOG_ERROR(GetLastError(), "GetLastError() after FlushViewOfFile(..) -> FFD_FILE_IO_ERROR");
      return FFD_FILE_IO_ERROR;
    }
    const FFD_ERROR ffdError = close_dir_memory_mapping();
    if (ffdError != FFD_NOERROR) {
      LOG_ERROR(ffdError, "by close_dir_memory_mapping()");
      return ffdError;
    }
    try {
      create_directory_mapping(m_szDirFilePath, static_cast<int32_t>(FFD_OPEN_EXISTING), nullptr);
    } catch (FFD_ERROR ffdThrown) {
      LOG_ERROR(ffdThrown, "catched in flush_dir_file()");
      return ffdThrown;
    }
    return FFD_NOERROR;
  }

  // An earlier flush could not open the file again: this one tries first,
  // and fails the edit when it still cannot.
  if (m_hDirFile == nullptr || m_hDirFile == INVALID_HANDLE_VALUE) {
    m_hDirFile = CreateFileA(m_szDirFilePath, kDirAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kDirFlags, nullptr);
    if (m_hDirFile == INVALID_HANDLE_VALUE) {
      m_hDirFile = nullptr;
      LOG_ERROR(GetLastError(), "GetLastError() after CreateFile(..) -> FFD_FILE_IO_ERROR");
      return FFD_FILE_IO_ERROR;
    }
  }
  // The handle stands wherever the set-up's read or an earlier failed write
  // left it; the image always goes to offset 0.
  if (SetFilePointer(m_hDirFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    LOG_ERROR(GetLastError(), "GetLastError() after SetFilePointer(..) -> FFD_FILE_IO_ERROR");
    return FFD_FILE_IO_ERROR;
  }
  DWORD dwWritten = 0;
  if (!WriteFile(m_hDirFile, m_pDirHeader, m_dwDirSize, &dwWritten, nullptr)) {
    LOG_ERROR(GetLastError(), "GetLastError() after WriteFile(..) -> FFD_FILE_IO_ERROR");
    return FFD_FILE_IO_ERROR;
  }
  LOG_VALUE("dwWritten", "%lu", dwWritten);
  // Closing and opening again hands the data to the file system. While the
  // file is closed another program may have put a link in its place: that
  // is not opened, and the next flush fails its edit.
  if (!CloseHandle(m_hDirFile)) {
    LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(..) -> FFD_FILE_IO_ERROR");
    return FFD_FILE_IO_ERROR;
  }
  m_hDirFile = CreateFileA(m_szDirFilePath, kDirAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kDirFlags, nullptr);
  if (m_hDirFile == INVALID_HANDLE_VALUE) {
    // The image is in the file, so the edit is stored; without a handle the
    // next flush opens the file again before it writes, or fails.
    m_hDirFile = nullptr;
    LOG_ERROR(GetLastError(), "GetLastError() after CreateFile(..) -> FFD_FILE_IO_ERROR");
    LOG_INFO("Directory file stored, opened again at the next flush");
  }
  return FFD_NOERROR;
}

void CZundss::rewrite_dir_file() {
  // A flush that failed may have left part or all of the edit in the file
  // (a write cut short, a close that failed after the write): the file
  // takes the list in place again, so that a close that fails or a crash
  // leaves the next open the list the host was told of.
  const FFD_ERROR ffdError = flush_dir_file();
  if (ffdError != FFD_NOERROR) LOG_WARNING("Directory file not rewritten after a failed flush");
}

FFD_ERROR CZundss::close_dir_memory_mapping() {
  LOG_ENTRY("-----CZundss::close_dir_memory_mapping(void)");
  LOG_PTR("Beginn m_pDirHeader", m_pDirHeader);
  LOG_PTR("Beginn m_hDirFileMapping", m_hDirFileMapping);
  LOG_PTR("Beginn m_hDirFile", m_hDirFile);
  FFD_ERROR ffdResult = FFD_NOERROR;
  if (m_pDirKept != nullptr) {
    HeapFree(GetProcessHeap(), 0, m_pDirKept);
    m_pDirKept = nullptr;
  }
  // A failed step keeps its member and the later steps still run.
  if (m_pDirHeader != nullptr) {
    if (m_bDirIsMapping) {
      if (UnmapViewOfFile(m_pDirHeader)) {
        m_pDirHeader = nullptr;
      } else {
        LOG_ERROR(GetLastError(), "GetLastError() after UnmapViewOfFile(m_pDirHeader)");
        ffdResult = FFD_FILE_IO_ERROR;
      }
    } else if (HeapFree(GetProcessHeap(), 0, m_pDirHeader)) {
      m_pDirHeader = nullptr;
    } else {
      LOG_ERROR(GetLastError(), "GetLastError() after HeapFree(GetProcessHeap(), 0, m_pDirHeader)");
      ffdResult = FFD_FILE_IO_ERROR;
    }
  }
  // A mapping handle that could not be closed is still tried by a later
  // release, whatever became of the view.
  if (m_hDirFileMapping != nullptr) {
    if (CloseHandle(m_hDirFileMapping)) {
      m_hDirFileMapping = nullptr;
    } else {
      LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(m_hDirFileMapping)");
      ffdResult = FFD_FILE_IO_ERROR;
    }
  }
  // A view that could not be released is still a view: the flag stays so
  // that a later release unmaps it instead of handing it to the heap.
  if (m_bDirIsMapping && m_pDirHeader == nullptr) m_bDirIsMapping = FALSE;
  if (m_hDirFile != nullptr) {
    if (CloseHandle(m_hDirFile)) {
      m_hDirFile = nullptr;
    } else {
      LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(m_hDirFile)");
      ffdResult = FFD_FILE_IO_ERROR;
    }
  }
  LOG_PTR("m_pDirHeader", m_pDirHeader);
  LOG_PTR("m_hDirFileMapping", m_hDirFileMapping);
  LOG_PTR("m_hDirFile", m_hDirFile);
  return ffdResult;
}
