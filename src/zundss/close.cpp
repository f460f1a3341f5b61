// Closing a dictation. The header finalisation and the rebuild are not part
// of this driver yet: the close releases what the open set up and writes
// nothing, so the directory file stays beside the dictation as after an
// interrupted run and is matched at the next open.
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDClose() {
  LOG_ENTRY("-----CZundss::FFDClose(void)");
  FFD_ERROR ffdError = close_dir_memory_mapping();
  if (m_hStatusFile != nullptr && ZUNDSS_close_file(m_hStatusFile) != 0) ffdError = FFD_FILE_IO_ERROR;
  if (cleanup() != 0) ffdError = FFD_FILE_IO_ERROR;
  return ffdError;
}

FFD_ERROR CZundss::FFDSaveAs(FFD_HANDLE, const char*) {
  LOG_ENTRY("-----CZundss::FFDSaveAs");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDSaveAs()");
  return FFD_NOT_SUPPORTED;
}

FFD_ERROR CZundss::final_closing_work() { return FFD_NOERROR; }
void CZundss::get_kind_of_close(int* pnKindOfClose_p) { *pnKindOfClose_p = ZUNDSS_CLOSE_NORMAL; }
FFD_ERROR CZundss::delete_directory_file() { return FFD_NOERROR; }
FFD_ERROR CZundss::rebuild_and_close_dss_file() { return FFD_NOERROR; }
void CZundss::reorganize_dss_file(HANDLE) { throw FFD_NOT_SUPPORTED; }
