// Rules of the piece list in the directory image: where the list ends,
// which records are live, how long a piece is and where it ends.
#pragma once

#include "dss_format.h"
#include "ffd.h"
#include "win32.h"

// Records before the end record. A walk stops at the first record with
// Status 0 and at the latest at the last record that lies whole inside the
// image (dwCapacity_p records), so no walk ever reads past the image.
inline DWORD ZUNDSS_record_count(const DIR_ENTRY* pFirst_p, DWORD dwCapacity_p) {
  if (pFirst_p == nullptr) return 0;
  DWORD n = 0;
  while (n < dwCapacity_p && pFirst_p[n].Status != 0) ++n;
  return n;
}

// The Status that a delete gives a record: deleted, or deleted while the
// delete can still be undone (the last pure delete's records).
constexpr BYTE ZUNDSS_STATUS_DELETED = DIR_ENTRY_USED | DIR_ENTRY_DELETED;                   // 3
constexpr BYTE ZUNDSS_STATUS_DELETED_UNDOABLE = ZUNDSS_STATUS_DELETED | DIR_ENTRY_UNDOABLE;  // 0x0B

// A record that is part of the sound (not deleted).
inline bool ZUNDSS_is_live(const DIR_ENTRY& entry_p) { return (entry_p.Status & DIR_ENTRY_DELETED) == 0; }

// A record of the undo window: an undo makes it live again.
inline bool ZUNDSS_is_undoable(const DIR_ENTRY& entry_p) { return (entry_p.Status & DIR_ENTRY_UNDOABLE) != 0; }

// Length of a piece: both ends count, so a piece of one frame is one slot long.
inline FFD_MILLISECONDS ZUNDSS_piece_length(const DIR_ENTRY& entry_p, FFD_MILLISECONDS msGranularity_p) {
  const FFD_MILLISECONDS msStart = entry_p.msStartPos;
  const FFD_MILLISECONDS msEnd = entry_p.msEndPos;
  return msEnd - msStart + msGranularity_p;
}

// A position on the end of a piece that starts at msPieceStart_p on the
// time line: right after its last frame, where the next piece begins.
inline bool ZUNDSS_is_on_piece_end(FFD_MILLISECONDS msPos_p, FFD_MILLISECONDS msPieceStart_p, const DIR_ENTRY& entry_p,
                                   FFD_MILLISECONDS msGranularity_p) {
  return msPos_p == msPieceStart_p + ZUNDSS_piece_length(entry_p, msGranularity_p);
}
