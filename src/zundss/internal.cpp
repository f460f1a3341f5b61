// The file primitives (file_io.h) through which the engine does all its file
// input and output. Each answers the raw Win32 error of the failed call, 0 on
// success.
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "path_split.h"
#include "zundss_log.h"

// Folds the two Win32 failure signs into one: a failed open answers nullptr, not
// INVALID_HANDLE_VALUE, so callers need only a null test. The reason goes to *pdwLastError, which
// is written on every call and so must not be null.
HANDLE ZUNDSS_open_file(const char* lpszFilepath_p, DWORD* pdwLastError, DWORD dwDesiredAccess_p, DWORD dwShareMode_p,
                        DWORD dwCreationDistribution_p, HANDLE hTemplateFile_p) {
  LOG_ENTRY("-----ZUNDSS_open_file(...)");
  LOG_PARAM("lpszFilepath_p", "%s", lpszFilepath_p);
  LOG_PARAM("dwDesiredAccess_p", "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(dwDesiredAccess_p)));
  LOG_PARAM("dwShareMode_p", "%lu", dwShareMode_p);
  LOG_PARAM("dwCreationDistribution_p", "%lu", dwCreationDistribution_p);
  // The flags are no parameter here: the open below passes 0 for them, and the trace shows that as
  // a null value.
  LOG_PARAM("dwFlagsAndAttributes_p", "%p", static_cast<void*>(nullptr));
  *pdwLastError = 0;
  HANDLE hFile = CreateFileA(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p, nullptr, dwCreationDistribution_p, 0,
                             hTemplateFile_p);
  if (hFile == INVALID_HANDLE_VALUE) {
    *pdwLastError = GetLastError();
    LOG_ERROR(*pdwLastError, "GetLastError() after CreateFile()");
    return nullptr;
  }
  return hFile;
}

// Takes the handle by reference so that a successful close can null the caller's own variable.
// After a failed close the variable keeps its value.
DWORD ZUNDSS_close_file(HANDLE& rhFile_p) {
  LOG_ENTRY("-----ZUNDSS_close_file(HANDLE rhFile_p)");
  LOG_PARAM("rhFile_p", "%p", rhFile_p);
  if (!CloseHandle(rhFile_p)) {
    const DWORD dwError = GetLastError();
    LOG_ERROR(dwError, "GetLastError() after CloseHandle(rhFile_p)");
    return dwError;
  }
  rhFile_p = nullptr;
  return 0;
}

// Reaching the end of the file is not an error: ReadFile then succeeds with fewer bytes, or none,
// and the answer is 0. Only the count tells a short read, so a caller passing null for it, as
// set_initial_info_from_file() does, accepts a partly filled buffer.
DWORD ZUNDSS_read_file(HANDLE hFile_p, void* lpvBuffer_p, DWORD dwBytesToRead_p, DWORD* lpdwBytesWereRead_p) {
  if (!ZUNDSS_LOG_ON()) {
    // Every block read passes here: the same call and answer, with the
    // flag tested once instead of at each line.
    DWORD dwBytesWereRead = 0;
    const DWORD dwError =
        ReadFile(hFile_p, lpvBuffer_p, dwBytesToRead_p, &dwBytesWereRead, nullptr) ? 0 : GetLastError();
    if (lpdwBytesWereRead_p != nullptr) *lpdwBytesWereRead_p = dwBytesWereRead;
    return dwError;
  }
  LOG_ENTRY("-----ZUNDSS_read_file(...)");
  LOG_PARAM("hFile_p", "%p", hFile_p);
  LOG_PARAM("lpvBuffer_p", "%p", lpvBuffer_p);
  LOG_PARAM("dwBytesToRead_p", "%lu", dwBytesToRead_p);
  LOG_PARAM("lpdwBytesWereRead_p", "%p", static_cast<void*>(lpdwBytesWereRead_p));
  // ReadFile needs somewhere to put the count when no OVERLAPPED is given. The local supplies it,
  // which lets the caller's pointer be null.
  DWORD dwBytesWereRead = 0;
  DWORD dwError = 0;
  if (!ReadFile(hFile_p, lpvBuffer_p, dwBytesToRead_p, &dwBytesWereRead, nullptr)) {
    dwError = GetLastError();
    LOG_ERROR(dwError, "GetLastError() after ReadFile()");
  }
  LOG_VALUE("dwBytesWereRead", "%lu", dwBytesWereRead);
  if (lpdwBytesWereRead_p != nullptr) *lpdwBytesWereRead_p = dwBytesWereRead;
  return dwError;
}

// An answer of 0 does not promise that everything was written. Callers compare the count with the
// size they asked for, as write_fileheader() does with DSS_BLOCK_SIZE.
DWORD ZUNDSS_write_file(HANDLE hFile_p, const void* lpvBuffer_p, DWORD dwBytesToWrite_p, DWORD* lpdwBytesWritten_p) {
  LOG_ENTRY("-----ZUNDSS_write_file(...)");
  LOG_PARAM("hFile_p", "%p", hFile_p);
  LOG_PARAM("lpvBuffer_p", "%p", lpvBuffer_p);
  LOG_PARAM("dwBytesToWrite_p", "%lu", dwBytesToWrite_p);
  LOG_PARAM("lpdwBytesWritten_p", "%p", static_cast<void*>(lpdwBytesWritten_p));
  DWORD dwBytesWritten = 0;
  DWORD dwError = 0;
  if (!WriteFile(hFile_p, lpvBuffer_p, dwBytesToWrite_p, &dwBytesWritten, nullptr)) {
    // Fetched before anything is logged, since later calls may overwrite the thread's last error.
    dwError = GetLastError();
    LOG_ERROR(dwError, "GetLastError() after WriteFile()");
  }
  LOG_VALUE("dwBytesWritten", "%lu", dwBytesWritten);
  if (lpdwBytesWritten_p != nullptr) *lpdwBytesWritten_p = dwBytesWritten;
  return dwError;
}

DWORD ZUNDSS_set_position_file(HANDLE hFile_p, DWORD dwPosition_p, DWORD dwMoveMethod_p) {
  LOG_ENTRY("-----ZUNDSS_set_position_file(...)");
  LOG_PARAM("hFile_p", "%p", hFile_p);
  LOG_PARAM("dwPosition_p", "%lu", dwPosition_p);
  LOG_PARAM("dwMoveMethod_p", "%ld", dwMoveMethod_p);
  // The distance is signed once cast: with FILE_CURRENT, 0xFFFFFE00 moves back 512 bytes. No high
  // part is passed, so positions stay within 32 bits.
  if (SetFilePointer(hFile_p, static_cast<LONG>(dwPosition_p), nullptr, dwMoveMethod_p) == INVALID_SET_FILE_POINTER) {
    const DWORD dwError = GetLastError();
    LOG_ERROR(dwError, "GetLastError() after SetFilePointer()");
    return dwError;
  }
  return 0;
}

// Answers the space for the directory part of pszName_p, so the file itself need not exist.
// *pdwFreeBytes_p is 0 whenever an error is returned.
DWORD ZUNDSS_get_disk_free_space_ex(const char* pszName_p, DWORD* pdwFreeBytes_p) {
  LOG_ENTRY("-----ZUNDSS_get_disk_free_space_ex(..)");
  LOG_PARAM("pszName_p", "%s", pszName_p);
  *pdwFreeBytes_p = 0;
  ZUNDSS_PATH_PARTS parts;
  if (!ZUNDSS_split_path(pszName_p, &parts)) {
    // A drive or directory beyond its limit cannot name a directory to ask.
    LOG_ERROR(ERROR_BAD_PATHNAME, "GetLastError() after GetDiskFreeSpaceEx()");
    LOG_VALUE("*pdwFreeBytes_p", "%lu", *pdwFreeBytes_p);
    return ERROR_BAD_PATHNAME;
  }
  char szDirectoryName[MAX_PATH];
  snprintf(szDirectoryName, sizeof szDirectoryName, "%s%s", parts.drive.c_str(), parts.directory.c_str());
  LOG_VALUE("szDirectoryName", "%s", szDirectoryName);

  // A removable drive without a medium answers with an error, not a message box.
  const UINT uPreviousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Receives the bytes available to the calling user, which under disk quotas can be less than the
  // free space of the volume.
  ULARGE_INTEGER available;
  available.QuadPart = 0;
  DWORD dwError = 0;
  // An empty directory part names the current directory.
  if (!GetDiskFreeSpaceExA(szDirectoryName[0] != '\0' ? szDirectoryName : nullptr, &available, nullptr, nullptr)) {
    dwError = GetLastError();
    LOG_ERROR(dwError, "GetLastError() after GetDiskFreeSpaceEx()");
  }
  // The error mode belongs to the whole process, so it is put back on success and failure alike.
  SetErrorMode(uPreviousMode);
  // The 64-bit figure is capped, not cut: 5 GiB (0x140000000) is reported as 0xFFFFFFFF, where a
  // plain cast would leave 0x40000000, only 1 GiB.
  if (dwError == 0) {
    *pdwFreeBytes_p = available.QuadPart >= 0x100000000ull ? 0xFFFFFFFFu : static_cast<DWORD>(available.QuadPart);
  }
  LOG_VALUE("*pdwFreeBytes_p", "%lu", *pdwFreeBytes_p);
  return dwError;
}
