// The password of a dictation. Not built yet: the operation answers
// FFD_NOT_SUPPORTED.
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDSetDSSPassword(const char*, BOOL) {
  LOG_ENTRY("-----CZundss::FFDSetDSSPassword(..)");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDSetDSSPassword()");
  return FFD_NOT_SUPPORTED;
}
