// Save As: the compacted copy of the current sound under a new name, while
// the dictation stays open as it is.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

constexpr size_t kMaxPart = 255;

// The directory part (up to and including the last separator, the drive
// left out) and the extension (from the last '.' after the directory part;
// NULL without one). A part longer than 255 characters counts as no part.
void split_target(const char* pszPath_p, size_t* pdwDirectory_p, const char** ppszExtension_p) {
  const char* p = pszPath_p;
  if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p += 2;
  const char* pszName = p;
  for (const char* q = p; *q != '\0'; ++q) {
    if (*q == '\\' || *q == '/') pszName = q + 1;
  }
  const char* pszDot = std::strrchr(pszName, '.');
  const size_t dwDirectory = static_cast<size_t>(pszName - p);
  const size_t dwExtension = pszDot != nullptr ? std::strlen(pszDot) : 0;
  if (dwDirectory > kMaxPart || dwExtension > kMaxPart) {
    *pdwDirectory_p = 0;
    *ppszExtension_p = nullptr;
    return;
  }
  *pdwDirectory_p = dwDirectory;
  *ppszExtension_p = dwExtension > 0 ? pszDot : nullptr;
}

}  // namespace

FFD_ERROR CZundss::FFDSaveAs(FFD_HANDLE, const char* lpInputString) {
  LOG_ENTRY("-----CZundss::FFDSaveAs");
  if (lpInputString == nullptr) {
    LOG_ERROR(FFD_INVALID_PATH, "FFD_INVALID_PATH lpInputString == NULL");
    return FFD_INVALID_PATH;
  }
  LOG_VALUE("lpInputString", "%s", lpInputString);
  if (strnlen(lpInputString, MAX_PATH) >= MAX_PATH) {
    LOG_ERROR(FFD_INVALID_PATH, "FFD_INVALID_PATH longer than 259 characters");
    return FFD_INVALID_PATH;
  }

  size_t dwDirectory = 0;
  const char* pszExtension = nullptr;
  split_target(lpInputString, &dwDirectory, &pszExtension);
  if (pszExtension == nullptr) {
    LOG_ERROR(FFD_INVALID_PATH, "FFD_INVALID_PATH no extension");
    return FFD_INVALID_PATH;
  }
  // A ".DIR" file is the piece list of every dictation of its base name:
  // the next open of one for writing would take the copy for its list,
  // write over it and delete it at the close.
  if (lstrcmpiA(pszExtension, ".DIR") == 0) {
    LOG_ERROR(FFD_INVALID_PATH, "FFD_INVALID_PATH the name of a directory file");
    return FFD_INVALID_PATH;
  }

  // A bare name goes into the dictation's own folder.
  char szFilePath[MAX_PATH];
  const int nLength =
      snprintf(szFilePath, sizeof szFilePath, "%s%s", dwDirectory == 0 ? m_cstrFilepath.c_str() : "", lpInputString);
  if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof szFilePath) {
    LOG_ERROR(FFD_INVALID_PATH, "FFD_INVALID_PATH longer than 259 characters");
    return FFD_INVALID_PATH;
  }
  LOG_VALUE("szFilePath", "%s", szFilePath);

  // The probe deletes what it creates; an existing file is refused untouched.
  DWORD dwLastError = 0;
  const FFD_ERROR ffdProbe =
      test_create_file(szFilePath, &dwLastError, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
  if (ffdProbe != FFD_NOERROR) {
    LOG_ERROR(ffdProbe, "by test_create_file(...) for Save As file");
    LOG_ERROR(dwLastError, "Last error from test_create_file(...) for Save As file");
    return ffdProbe;
  }

  DWORD dwFreeBytes = 0;
  const DWORD dwError = ZUNDSS_get_disk_free_space_ex(szFilePath, &dwFreeBytes);
  if (dwError != 0) {
    LOG_ERROR(dwError, "by ZUNDSS_get_disk_free_space_ex(..), return FFD_FILE_IO_ERROR");
    return FFD_FILE_IO_ERROR;
  }
  LOG_VALUE("dwFreeBytes", "%lu", dwFreeBytes);
  LOG_VALUE("m_dwFileSize", "%lu", m_dwFileSize);
  // The size at open bounds the copy, whatever the sound is now.
  if (dwFreeBytes < m_dwFileSize) {
    LOG_ERROR(FFD_ERR_NOT_ENOUGH_DSPACE, "FFD_ERR_NOT_ENOUGH_DSPACE for SaveAs()");
    return FFD_ERR_NOT_ENOUGH_DSPACE;
  }

  // The copy is created in one exclusive step: the name was free at the
  // probe, but another program may have taken it since, with a file or a
  // link to one. Whatever is there now is refused as the probe would have
  // refused it, and left untouched.
  DWORD dwOpenError = 0;
  HANDLE hFileNew = ZUNDSS_open_file(szFilePath, &dwOpenError, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  if (hFileNew == nullptr) {
    if (dwOpenError == ERROR_FILE_EXISTS || dwOpenError == ERROR_ALREADY_EXISTS) {
      LOG_ERROR(FFD_FILE_ALREADY_EXISTS, "FFD_FILE_ALREADY_EXISTS Save As file created meanwhile");
      return FFD_FILE_ALREADY_EXISTS;
    }
    return FFD_FILE_IO_ERROR;
  }

  FFD_ERROR ffdResult = FFD_NOERROR;
  try {
    reorganize_dss_file(hFileNew);
  } catch (FFD_ERROR ffdError) {
    ffdResult = ffdError;
  }
  // Closed after a failed copy too. A close that fails may have lost what
  // was written: the copy failed.
  if (ZUNDSS_close_file(hFileNew) != 0 && ffdResult == FFD_NOERROR) ffdResult = FFD_FILE_IO_ERROR;
  if (ffdResult != FFD_NOERROR) {
    // A file that looks like a dictation but holds part of one goes.
    if (!DeleteFileA(szFilePath)) LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(szFilePath)");
  }
  return ffdResult;
}
