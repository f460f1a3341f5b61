// Writing audio and the disk-space warnings.
// Not built yet: the write answers FFD_NOT_SUPPORTED.
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDWriteData(DWORD, DWORD, void*) {
  LOG_ENTRY("-----CZundss::FFDWriteData(...)");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDWriteData()");
  return FFD_NOT_SUPPORTED;
}

void CZundss::append_data_to_file(const BYTE*, DWORD) { throw FFD_NOT_SUPPORTED; }
void CZundss::put_frame_into_datablock(const BYTE*, DWORD, const BYTE**, DWORD* pdwRestLength_p) {
  *pdwRestLength_p = 0;
}
void CZundss::write_next_datablock() { throw FFD_NOT_SUPPORTED; }
int32_t CZundss::check_diskspace_send_warning(DWORD) { return -1; }
