// The file-status snapshot. Not built yet: both operations answer
// FFD_NOT_SUPPORTED.
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDStoreActualFileStatus() {
  LOG_ENTRY("-----CZundss::FFDStoreActualFileStatus()");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDStoreActualFileStatus()");
  return FFD_NOT_SUPPORTED;
}

FFD_ERROR CZundss::FFDRestoreFileStatus() {
  LOG_ENTRY("-----CZundss::FFDRestoreFileStatus()");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDRestoreFileStatus()");
  return FFD_NOT_SUPPORTED;
}
