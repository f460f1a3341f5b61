// Piece-list editing: delete, undo, and the insert and split of records.
// Not built yet: the operations answer FFD_NOT_SUPPORTED.
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDDeleteData(DWORD) {
  LOG_ENTRY("-----CZundss::FFDDeleteData(.)");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDDeleteData()");
  return FFD_NOT_SUPPORTED;
}

FFD_ERROR CZundss::FFDUndoLast() {
  LOG_ENTRY("-----CZundss::FFDUndoLast()");
  LOG_ERROR(FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED FFDUndoLast()");
  return FFD_NOT_SUPPORTED;
}

FFD_ERROR CZundss::delete_data(DWORD, BOOL) { return FFD_NOT_SUPPORTED; }
DIR_ENTRY* CZundss::insert_dir_entry(const DIR_ENTRY*, DIR_ENTRY*, BOOL) { return nullptr; }
void CZundss::move_dir_entries_one_up(DIR_ENTRY*, int32_t) {}
DIR_ENTRY* CZundss::split_dir_entry(DIR_ENTRY*, FFD_MILLISECONDS) { return nullptr; }
