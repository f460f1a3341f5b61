// The base part's creation probe.
#include "ffdbase.h"
#include "zunfbase_log.h"

DWORD ZUNFBASE_test_create_file(const char* lpszFilepath_p, DWORD dwDesiredAccess_p, DWORD dwShareMode_p,
                                DWORD dwCreationDistribution_p, DWORD dwFlagsAndAttributes_p) {
  BASE_LOG_ENTRY("-----ZUNFBASE_test_create_file(...)");
  BASE_LOG_PARAM("lpszFilepath_p", "%s", lpszFilepath_p);
  BASE_LOG_PARAM("dwDesiredAccess_p", "%lu", dwDesiredAccess_p);
  BASE_LOG_PARAM("dwShareMode_p", "%lu", dwShareMode_p);
  BASE_LOG_PARAM("dwCreationDistribution_p", "%lu", dwCreationDistribution_p);
  BASE_LOG_PARAM("dwFlagsAndAttributes_p", "%lu", dwFlagsAndAttributes_p);

  // A file that the probe creates must not stay behind.
  if (dwCreationDistribution_p == CREATE_NEW || dwCreationDistribution_p == CREATE_ALWAYS) {
    dwFlagsAndAttributes_p |= FILE_FLAG_DELETE_ON_CLOSE;
  }
  if (lpszFilepath_p == nullptr) return ERROR_INVALID_PARAMETER;

  // A removable drive without a medium answers with an error, not a message box.
  const UINT uPreviousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD dwLastError = NO_ERROR;
  HANDLE hFile = CreateFileA(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p, nullptr, dwCreationDistribution_p,
                             dwFlagsAndAttributes_p, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    dwLastError = GetLastError();
  } else if (!CloseHandle(hFile)) {
    BASE_LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(hFile)");
  }
  SetErrorMode(uPreviousMode);
  return dwLastError;
}
