// The free-space check before and after each write, and the messages that
// tell the host when space runs short.
#include "file_io.h"
#include "zundss.h"
#include "zundss_log.h"

int32_t CZundss::check_diskspace_send_warning(DWORD dwBytesToWrite_p) {
  LOG_ENTRY("CZundss::check_diskspace_send_warning(DWORD dwBytesToWrite_p)");
  LOG_PARAM("dwBytesToWrite_p", "%lu", dwBytesToWrite_p);
  if (m_ffdCallbackParams.dwCallback == 0) {
    LOG_ERROR(static_cast<uint32_t>(-1), "No callback parameter is existing in check_diskspace_send_warning()");
    return -1;
  }
  DWORD dwFreeDiskSpaceBytes = 0;
  const DWORD dwError = ZUNDSS_get_disk_free_space_ex(m_cstrFilepath.c_str(), &dwFreeDiskSpaceBytes);
  if (dwError != 0) {
    LOG_ERROR(dwError, "by ZUNDSS_get_disk_free_space_ex(..)");
    LOG_ERROR(static_cast<uint32_t>(-2), "check_diskspace_send_warning() no free diskspace possible");
    return -2;
  }
  LOG_VALUE("dwFreeDiskSpaceBytes", "%lu", dwFreeDiskSpaceBytes);

  // The size of the file at open; blocks appended since do not count.
  DWORD dwFileSize = 0;
  FFDGetDictationFileSize(&dwFileSize);
  // Twice what the dictation, its list and the new bytes take, and 10 MiB
  // to spare; unsigned 32-bit throughout.
  const DWORD dwBasicNeededBytes = 2 * (m_dwDirSize + dwFileSize + dwBytesToWrite_p) + 10485760u;
  const DWORD dwTotalWarningBytes = 3 * m_dwDiskspaceWarningBytes;
  LOG_VALUE("dwBasicNeededBytes", "%lu", dwBasicNeededBytes);
  LOG_VALUE("dwTotalWarningBytes", "%lu", dwTotalWarningBytes);
  const HDRVR hDriver = reinterpret_cast<HDRVR>(m_ffdCallbackParams.hDriver);

  if (dwFreeDiskSpaceBytes <= dwBasicNeededBytes) {
    LOG_INFO("Call DriverCallback with FIDM_OUT_OF_DISKSPACE");
    if (!DriverCallback(m_ffdCallbackParams.dwCallback, DCB_FUNCTION, hDriver, FIDM_OUT_OF_DISKSPACE,
                        m_ffdCallbackParams.dwUser, m_dwDiskspaceWarningBytes, 0)) {
      LOG_ERROR(0, "by DriverCallback(...) FIDM_OUT_OF_DISKSPACE");
    }
  } else if (dwFreeDiskSpaceBytes < dwBasicNeededBytes + dwTotalWarningBytes && !m_bDiskspaceWarningSent) {
    const DWORD dwRestSpaceBytes = (dwFreeDiskSpaceBytes - dwBasicNeededBytes) / 3;
    LOG_VALUE("dwRestSpaceBytes", "%lu", dwRestSpaceBytes);
    LOG_INFO("Call DriverCallback with FIDM_DISKSPACE_WARNING");
    if (!DriverCallback(m_ffdCallbackParams.dwCallback, DCB_FUNCTION, hDriver, FIDM_DISKSPACE_WARNING,
                        m_ffdCallbackParams.dwUser, dwRestSpaceBytes, 0)) {
      LOG_ERROR(0, "by DriverCallback(...) FIDM_DISKSPACE_WARNING");
    }
    m_bDiskspaceWarningSent = TRUE;
  }
  // Exactly at the sum the warning state neither starts nor ends.
  if (dwFreeDiskSpaceBytes > dwBasicNeededBytes + dwTotalWarningBytes) m_bDiskspaceWarningSent = FALSE;
  return 0;
}
