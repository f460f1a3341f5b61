// Piece-list editing: the insert and split of records, the delete of a range,
// the undo of the last delete, and the recount of the sound's length.
//
// Records are edited in place in their packed 19-byte form; a field is always
// copied into a local before it is used, never bound to a reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "block_header.h"
#include "piece_list.h"
#include "position_search.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

// The steps of a delete (CZundss::delete_data).

// The milliseconds that ffdLength_p host bytes name, whole frames only.
FFD_ERROR milliseconds_to_delete(CZundss& z, DWORD ffdLength_p, FFD_MILLISECONDS* pmsToDelete_p) {
  const FFD_ERROR ffdError = z.get_ms_from_bytes(ffdLength_p, pmsToDelete_p);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_ms_from_bytes()");
    return ffdError;
  }
  // Slots of 25 bytes hold 30 ms frames, so a long enough byte count names
  // more milliseconds than 32 bits count and the conversion wraps. Such a
  // length reaches past any sound: the delete runs to its end.
  if (static_cast<uint64_t>(ffdLength_p / z.m_ffdSampinfo.wBlockAlign) * z.m_msGranularity > UINT32_MAX) {
    *pmsToDelete_p = z.m_msLength > z.m_msCurrentPos ? z.m_msLength - z.m_msCurrentPos : 0;
  }
  return FFD_NOERROR;
}

// Where a delete begins: the live record that holds the current position,
// unless the position is 0 (the range then begins with the first record).
struct DeleteStart {
  DIR_ENTRY* pHolder;              // nullptr at position 0 or when no record holds the position
  FFD_MILLISECONDS msHolderStart;  // the holder's time-line start
  bool bInside;                    // inside the holder, not on its end: the holder is cut there
};

DeleteStart find_delete_start(CZundss& z) {
  DeleteStart start{nullptr, 0, false};
  if (z.m_msCurrentPos == 0) return start;
  start.pHolder = z.get_dir_entry(z.m_msCurrentPos, &start.msHolderStart);
  start.bInside = start.pHolder != nullptr &&
                  !ZUNDSS_is_on_piece_end(z.m_msCurrentPos, start.msHolderStart, *start.pHolder, z.m_msGranularity);
  return start;
}

// The end of the list: its end record.
DIR_ENTRY* end_record(const CZundss& z) {
  return z.m_pDirHeader + ZUNDSS_record_count(z.m_pDirHeader, z.dir_capacity());
}

// Where a range of msRange_p milliseconds of sound ends that begins
// msSkipped_p milliseconds into record pFrom_p. Deleted records are no part
// of the sound and are passed over.
struct RangeEnd {
  DIR_ENTRY* pRecord;       // the range's last record; the end record when it runs to the end of the sound
  FFD_MILLISECONDS msRest;  // bCut: the part of pRecord the range takes; else what no record held (0: none)
  bool bCut;                // the range ends inside pRecord, msRest after the range reaches it
};

RangeEnd find_range_end(DIR_ENTRY* pFrom_p, DIR_ENTRY* pEnd_p, FFD_MILLISECONDS msRange_p, FFD_MILLISECONDS msSkipped_p,
                        FFD_MILLISECONDS msGranularity_p) {
  FFD_MILLISECONDS msRest = msRange_p;
  for (DIR_ENTRY* p = pFrom_p; p < pEnd_p; ++p) {
    if (!ZUNDSS_is_live(*p)) continue;
    FFD_MILLISECONDS msPiece = ZUNDSS_piece_length(*p, msGranularity_p);
    if (p == pFrom_p) msPiece -= msSkipped_p;
    if (msPiece > msRest) return RangeEnd{p, msRest, true};
    msRest -= msPiece;
    if (msRest == 0) return RangeEnd{p, 0, false};
  }
  return RangeEnd{pEnd_p, msRest, false};
}

// Whether the image has a free record for each cut the range needs (at a
// start or an end inside a record). Counted before anything changes, so
// that a full list refuses the delete and stays whole.
bool room_for_cuts(const CZundss& z, const DeleteStart& start_p, FFD_MILLISECONDS msToDelete_p) {
  DIR_ENTRY* pFrom = z.m_pDirHeader;
  FFD_MILLISECONDS msSkipped = 0;
  if (z.m_msCurrentPos != 0) {
    pFrom = start_p.bInside ? start_p.pHolder : start_p.pHolder + 1;
    if (start_p.bInside) msSkipped = z.m_msCurrentPos - start_p.msHolderStart;
  }
  const RangeEnd end = find_range_end(pFrom, end_record(z), msToDelete_p, msSkipped, z.m_msGranularity);
  const DWORD dwCuts = (start_p.bInside ? 1 : 0) + (end.bCut ? 1 : 0);
  return dwCuts <= z.dir_free_records();
}

// A new pure delete: the earlier one can no longer be undone.
void close_undo_window(CZundss& z) {
  const DWORD dwCount = ZUNDSS_record_count(z.m_pDirHeader, z.dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    if (ZUNDSS_is_undoable(z.m_pDirHeader[i])) z.m_pDirHeader[i].Status = ZUNDSS_STATUS_DELETED;
  }
}

// The first record of the range: the first of the list at position 0, the
// record after the holder when the position is on the holder's end, and
// the second part of the holder cut at the position when it lies inside.
FFD_ERROR cut_range_start(CZundss& z, const DeleteStart& start_p, DIR_ENTRY** ppFirst_p) {
  if (z.m_msCurrentPos == 0) {
    LOG_INFO("-Current Pos == 0, Begin delete with first dir entry.");
    *ppFirst_p = z.m_pDirHeader;
    return FFD_NOERROR;
  }
  if (start_p.pHolder == nullptr) {
    LOG_ERROR(FFD_INTERNAL_ERROR, "Directory entry with m_msCurrentPos not found. -> FFD_INTERNAL_ERROR");
    return FFD_INTERNAL_ERROR;
  }
  if (!start_p.bInside) {
    LOG_INFO("-Current position is on block border. -> begin with next dir entry");
    *ppFirst_p = start_p.pHolder + 1;
    return FFD_NOERROR;
  }
  LOG_INFO("-Split block and begin delete with second part.");
  const FFD_ERROR ffdError = z.go_to_position(z.m_msCurrentPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by go_to_position()");
    return ffdError;
  }
  z.m_msFilePointerPos = z.m_msCurrentPos;
  *ppFirst_p = z.split_dir_entry(start_p.pHolder, z.m_msCurrentPos - start_p.msHolderStart);
  return *ppFirst_p != nullptr ? FFD_NOERROR : FFD_ERROR_OUTOFMEMORY;  // room counted before; cannot fail
}

// The last record of the range, the end record when the range runs to the
// end of the sound. A record in which the range ends is cut there; its
// first part, which keeps the record's place, is the last.
FFD_ERROR cut_range_end(CZundss& z, DIR_ENTRY* pFirst_p, FFD_MILLISECONDS msToDelete_p, DIR_ENTRY** ppLast_p) {
  const RangeEnd end = find_range_end(pFirst_p, end_record(z), msToDelete_p, 0, z.m_msGranularity);
  if (end.bCut) {
    LOG_INFO("-Split block -> last block to delete is first part");
    if (z.split_dir_entry(end.pRecord, end.msRest) == nullptr) return FFD_ERROR_OUTOFMEMORY;  // room counted before
  }
  LOG_VALUE("msMsToDelete", "%lu", end.msRest);
  *ppLast_p = end.pRecord;
  return FFD_NOERROR;
}

// Marks the live records from pFirst_p through pLast_p, not beyond the end
// record; records deleted before keep their Status.
void mark_range(CZundss& z, DIR_ENTRY* pFirst_p, DIR_ENTRY* pLast_p, BYTE byMark_p) {
  DIR_ENTRY* pEnd = end_record(z);
  for (DIR_ENTRY* p = pFirst_p; p <= pLast_p && p < pEnd; ++p) {
    if (ZUNDSS_is_live(*p)) p->Status = byMark_p;
  }
}

}  // namespace

DWORD CZundss::dir_free_records() const {
  const DWORD dwCapacity = dir_capacity();
  return dwCapacity - ZUNDSS_record_count(m_pDirHeader, dwCapacity);
}

void CZundss::backup_dir_records(std::vector<DIR_ENTRY>* pBackup_p) const {
  // An edit adds at most four records behind the list's end; everything
  // behind those stays as it is.
  const DWORD dwCapacity = dir_capacity();
  const DWORD dwCount = std::min<DWORD>(dwCapacity, ZUNDSS_record_count(m_pDirHeader, dwCapacity) + 5);
  pBackup_p->assign(m_pDirHeader, m_pDirHeader + dwCount);
}

void CZundss::restore_dir_records(const std::vector<DIR_ENTRY>& backup_p) {
  if (!backup_p.empty()) std::memcpy(m_pDirHeader, backup_p.data(), backup_p.size() * sizeof(DIR_ENTRY));
}

bool CZundss::list_is_empty() const {
  if (m_pDirHeader == nullptr || dir_capacity() == 0 || m_pDirHeader[0].Status == 0) return true;
  if (m_msLength != 0) return false;
  const DIR_ENTRY& first = m_pDirHeader[0];
  const bool bResetRecord = first.Status == DIR_ENTRY_USED && first.msStartPos == 0 && first.StartBlock == 0 &&
                            first.StartFrameBlock == 0 && first.msEndPos == 0 && first.EndBlock == 0 &&
                            first.EndFrameBlock == 0;
  return bResetRecord && (dir_capacity() < 2 || m_pDirHeader[1].Status == 0);
}

void CZundss::recount_length() {
  FFD_MILLISECONDS msLength = 0;
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    const DIR_ENTRY* pDirEntry = m_pDirHeader + i;
    LOG_VALUE("pDirEntry->Status", "%lu", static_cast<DWORD>(pDirEntry->Status));
    LOG_VALUE("pDirEntry->msStartPos", "%lu", static_cast<DWORD>(pDirEntry->msStartPos));
    LOG_VALUE("pDirEntry->msEndPos", "%lu", static_cast<DWORD>(pDirEntry->msEndPos));
    if (ZUNDSS_is_live(*pDirEntry)) msLength += ZUNDSS_piece_length(*pDirEntry, m_msGranularity);
  }
  m_msLength = msLength;
  LOG_VALUE("m_msLength", "%lu", m_msLength);
}

void CZundss::move_dir_entries_one_up(DIR_ENTRY* pdirEntryStart_p, int32_t nAfterStartEntry_p) {
  LOG_ENTRY("-----CZundss::move_dir_entries_one_up(..)");
  LOG_PARAM("pdirEntryStart_p", "%p", static_cast<void*>(pdirEntryStart_p));
  LOG_PARAM("nAfterStartEntry_p", "%ld", nAfterStartEntry_p);
  const DWORD dwCapacity = dir_capacity();
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dwCapacity);
  DIR_ENTRY* pDirEntry = m_pDirHeader + dwCount;  // the end record
  DIR_ENTRY* pInsert = pdirEntryStart_p + nAfterStartEntry_p;
  // The insert has checked both; a move past the image would be fatal.
  if (dwCount >= dwCapacity || pInsert < m_pDirHeader || pInsert > pDirEntry) return;
  // The last record moved lands on the end record; the zero record behind it
  // becomes the new end record.
  const DWORD dsSizeToMove = static_cast<DWORD>(pDirEntry - pInsert) * static_cast<DWORD>(sizeof(DIR_ENTRY));
  LOG_VALUE("dsSizeToMove", "%lu", dsSizeToMove);
  LOG_PTR("pDirEntry", pDirEntry);
  LOG_PTR("pdirEntryStart_p + nAfterStartEntry_p", pInsert);
  if (dsSizeToMove != 0) std::memmove(pInsert + 1, pInsert, dsSizeToMove);
}

DIR_ENTRY* CZundss::insert_dir_entry(const DIR_ENTRY* pdirEntryNew_p, DIR_ENTRY* pdirEntryStart_p,
                                     BOOL bAfterStartEntry_p) {
  LOG_ENTRY("-----CZundss::insert_dir_entry(..)");
  LOG_PARAM("pdirEntryNew_p", "%p", static_cast<const void*>(pdirEntryNew_p));
  LOG_PARAM("pdirEntryStart_p", "%p", static_cast<void*>(pdirEntryStart_p));
  LOG_PARAM("bAfterStartEntry_p", "%ld", bAfterStartEntry_p);
  const int32_t nAfterStartEntry = bAfterStartEntry_p == 1 ? 1 : 0;
  const DWORD dwCapacity = dir_capacity();
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dwCapacity);
  DIR_ENTRY* pInsert = pdirEntryStart_p + nAfterStartEntry;
  // A full image takes no further record: the list stays as it is.
  if (dwCount >= dwCapacity || pdirEntryStart_p < m_pDirHeader || pInsert > m_pDirHeader + dwCount) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY no room for a further directory entry");
    return nullptr;
  }
  // The new record may lie in the part of the image that moves.
  DIR_ENTRY dirEntryNew;
  std::memcpy(&dirEntryNew, pdirEntryNew_p, sizeof dirEntryNew);

  move_dir_entries_one_up(pdirEntryStart_p, nAfterStartEntry);
  log_dir_entries("Log in move_dir_entries()");
  std::memcpy(pInsert, &dirEntryNew, sizeof dirEntryNew);
  log_dir_entries("Log in insert_dir_entry()");
  return pInsert;
}

DIR_ENTRY* CZundss::split_dir_entry(DIR_ENTRY* pdirEntry_p, FFD_MILLISECONDS msBlockStartPos_p) {
  LOG_ENTRY("-----CZundss::split_dir_entry(..)");
  LOG_PARAM("pdirEntry_p", "%p", static_cast<void*>(pdirEntry_p));
  LOG_PARAM("msBlockStartPos_p", "%lu", msBlockStartPos_p);
  LOG_VALUE("m_msCurrentPos", "%lu", m_msCurrentPos);
  // Checked before the record is cut, so that a full list stays whole.
  if (dir_free_records() == 0) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY no room for a further directory entry");
    return nullptr;
  }
  const FFD_MILLISECONDS msGranularity = m_msGranularity;
  const BYTE byStatus = pdirEntry_p->Status;
  const FFD_MILLISECONDS msPieceStart = pdirEntry_p->msStartPos;
  const DWORD dwPieceStartBlock = pdirEntry_p->StartBlock;
  const BYTE byPieceStartFrame = pdirEntry_p->StartFrameBlock;
  const FFD_MILLISECONDS msPieceEnd = pdirEntry_p->msEndPos;
  const DWORD dwPieceEndBlock = pdirEntry_p->EndBlock;
  const BYTE byPieceEndFrame = pdirEntry_p->EndFrameBlock;

  // Walk the block table to the block in which the frame at the cut
  // starts. The frame counts are those that positioning and delivery see, so
  // that the cut lies where a read finds it.
  // The walk is the one positioning makes, found on the position index.
  const FFD_MILLISECONDS msCut = msPieceStart + msBlockStartPos_p;
  const ZUNDSS_BLOCK_SEARCH search = ZUNDSS_find_block(m_pdwFramesBefore, m_dwNrOfDataBlocks, dwPieceStartBlock,
                                                       byPieceStartFrame, msPieceStart, msCut, msGranularity);
  const DWORD dwBlock = search.dwBlock;
  const FFD_MILLISECONDS msCountedFrom = search.msT;
  const DWORD dwCountedFrame = search.dwF;
  const BYTE byCutFrame = static_cast<BYTE>(dwCountedFrame + (msCut - msCountedFrom) / msGranularity);

  DIR_ENTRY dirEntrySecond;
  dirEntrySecond.Status = byStatus;
  dirEntrySecond.msStartPos = msCut;
  dirEntrySecond.StartBlock = dwBlock;
  dirEntrySecond.StartFrameBlock = byCutFrame;
  dirEntrySecond.msEndPos = msPieceEnd;
  dirEntrySecond.EndBlock = dwPieceEndBlock;
  dirEntrySecond.EndFrameBlock = byPieceEndFrame;

  pdirEntry_p->msEndPos = msCut - msGranularity;
  if (byCutFrame > 0) {
    pdirEntry_p->EndBlock = dwBlock;
    pdirEntry_p->EndFrameBlock = static_cast<BYTE>(byCutFrame - 1);
  } else {
    // The first part ends with the last frame of the nearest earlier block in
    // which a frame starts; a block with only the tail of a parted frame is
    // passed over. A record taken over from a damaged directory file may
    // name blocks behind the table; the search stays inside it.
    DWORD dwEndBlock = dwPieceStartBlock;
    BYTE byEndFrame = byPieceStartFrame;
    for (DWORD j = dwBlock < m_dwNrOfDataBlocks ? dwBlock : m_dwNrOfDataBlocks; j > 0; --j) {
      const BYTE byCount = ZUNDSS_checked_frame_count(reinterpret_cast<const BYTE*>(&m_pDataBlockHeaders[j - 1]));
      if (byCount > 0) {
        dwEndBlock = j - 1;
        byEndFrame = static_cast<BYTE>(byCount - 1);
        break;
      }
    }
    pdirEntry_p->EndBlock = dwEndBlock;
    pdirEntry_p->EndFrameBlock = byEndFrame;
  }
  return insert_dir_entry(&dirEntrySecond, pdirEntry_p, 1);
}

FFD_ERROR CZundss::delete_data(DWORD ffdLength_p, BOOL bPureDelete_p) {
  LOG_ENTRY("-----CZundss::delete_data(..)");
  LOG_PARAM("ffdLength_p", "%lu", ffdLength_p);
  LOG_PARAM("bPureDelete_p", "%ld", bPureDelete_p);
  if (m_msCurrentPos == m_msLength) {
    LOG_INFO("m_msCurrentPos == m_msLength, return FFD_NOERROR");
    return FFD_NOERROR;
  }
  FFD_MILLISECONDS msToDelete = 0;
  FFD_ERROR ffdError = milliseconds_to_delete(*this, ffdLength_p, &msToDelete);
  if (ffdError != FFD_NOERROR) return ffdError;
  LOG_VALUE("msMsToDelete", "%lu", msToDelete);
  if (msToDelete == 0) {
    LOG_INFO("Ms to delete == 0, return FFD_NOERROR");
    return FFD_NOERROR;
  }

  // Looked up once; the marks changed below do not change which records
  // are live. A range whose start is not found is refused further down,
  // after the undo window has closed.
  const DeleteStart start = find_delete_start(*this);
  if ((m_msCurrentPos == 0 || start.pHolder != nullptr) && !room_for_cuts(*this, start, msToDelete)) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY directory image full, nothing deleted");
    return FFD_ERROR_OUTOFMEMORY;
  }
  if (bPureDelete_p) close_undo_window(*this);

  DIR_ENTRY* pFirst = nullptr;
  ffdError = cut_range_start(*this, start, &pFirst);
  if (ffdError != FFD_NOERROR) return ffdError;
  DIR_ENTRY* pLast = nullptr;
  ffdError = cut_range_end(*this, pFirst, msToDelete, &pLast);
  if (ffdError != FFD_NOERROR) return ffdError;
  mark_range(*this, pFirst, pLast, bPureDelete_p ? ZUNDSS_STATUS_DELETED_UNDOABLE : ZUNDSS_STATUS_DELETED);
  recount_length();
  return FFD_NOERROR;
}

FFD_ERROR CZundss::FFDDeleteData(DWORD ffdLength) {
  LOG_ENTRY("-----CZundss::FFDDeleteData(.)");
  LOG_PARAM("ffdLength", "%lu", ffdLength);
  if (m_bReadOnly) {
    LOG_ERROR(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY FFDDeleteData()");
    return FFD_ERROR_READ_ONLY;
  }
  if (m_ffdSampinfo.wBlockAlign == 0 || ffdLength % m_ffdSampinfo.wBlockAlign != 0) {
    LOG_VALUE("m_ffdSampinfo.wBlockAlign", "%lu", static_cast<DWORD>(m_ffdSampinfo.wBlockAlign));
    LOG_ERROR(FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR (ffdLength % m_ffdSampinfo.wBlockAlign) != 0");
    return FFD_GRANULARITY_ERROR;
  }
  log_dir_entries("Log delete_data()");
  // The list as it was, so that a delete that cannot be stored is not made.
  std::vector<DIR_ENTRY> listBefore;
  try {
    backup_dir_records(&listBefore);
  } catch (const std::bad_alloc&) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY FFDDeleteData");
    return FFD_ERROR_OUTOFMEMORY;
  }
  const FFD_MILLISECONDS msLengthBefore = m_msLength;
  FFD_ERROR ffdError = delete_data(ffdLength, TRUE);
  if (ffdError == FFD_NOERROR) {
    ffdError = flush_dir_file();
    if (ffdError != FFD_NOERROR) {
      // The host is told that nothing was deleted: the list, the undo window
      // and the length are those of before.
      LOG_ERROR(ffdError, "by flush_dir_file()");
      restore_dir_records(listBefore);
      m_msLength = msLengthBefore;
      rewrite_dir_file();
    }
  } else {
    LOG_ERROR(ffdError, "by delete_data()");
  }
  m_bModified = TRUE;
  log_dir_entries("Log at end of FFDDeleteData()");
  return ffdError;
}

FFD_ERROR CZundss::FFDUndoLast() {
  LOG_ENTRY("-----CZundss::FFDUndoLast(void)");
  if (m_bReadOnly) {
    LOG_ERROR(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY UndoLast");
    return FFD_ERROR_READ_ONLY;
  }
  // The records of the undo window and their marks, so that an undo that
  // cannot be stored can be taken back whole.
  std::vector<std::pair<DWORD, BYTE>> undone;
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  try {
    for (DWORD i = 0; i < dwCount; ++i) {
      const BYTE byStatus = m_pDirHeader[i].Status;
      if (ZUNDSS_is_undoable(m_pDirHeader[i])) undone.emplace_back(i, byStatus);
    }
  } catch (const std::bad_alloc&) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY FFDUndoLast");
    return FFD_ERROR_OUTOFMEMORY;
  }
  if (undone.empty()) {
    LOG_ERROR(FFD_NOTHING_TO_UNDO, "FFD_NOTHING_TO_UNDO");
    return FFD_NOTHING_TO_UNDO;
  }
  for (const auto& record : undone) m_pDirHeader[record.first].Status = DIR_ENTRY_USED;

  const FFD_ERROR ffdError = flush_dir_file();
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by flush_dir_file()");
    // The host is told that nothing was undone, so the image says so too:
    // the window keeps its marks, the length stays, and a later undo may
    // try again.
    for (const auto& record : undone) m_pDirHeader[record.first].Status = record.second;
    rewrite_dir_file();
    LOG_ERROR(FFD_NOT_UNDOABLE, "return FFD_NOT_UNDOABLE");
    return FFD_NOT_UNDOABLE;
  }
  m_bModified = TRUE;
  recount_length();
  return FFD_NOERROR;
}
