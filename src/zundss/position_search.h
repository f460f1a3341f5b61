// Finding the block that holds a time-line position, on the block table's
// position index.
#pragma once

#include "dss_format.h"
#include "ffd.h"
#include "win32.h"

// Where the walk over the block table from a piece's first block stops.
struct ZUNDSS_BLOCK_SEARCH {
  DWORD dwBlock;         // block to read first
  FFD_MILLISECONDS msT;  // time-line position of frame dwF of that block
  DWORD dwF;             // index of the first frame counted in that block
  BOOL bFound;           // FALSE: the records ran out before the position
};

// The walk from block dwStartBlock_p (first counted frame byStartFrame_p,
// time-line position msStart_p) to the first block whose frames reach past
// msPos_p. pdwFramesBefore_p[n] is the number of frames counted in blocks
// 0 to n - 1, for n = 0 to dwNrOfBlocks_p (it may be NULL when there is no
// block). The result is that of walking record by record in 32-bit
// arithmetic, found in O(log n). dwHint_p names a block that may be the
// answer (the one a reader stands on): when it is, it is found without the
// search; any hint gives the same result.
constexpr DWORD ZUNDSS_NO_BLOCK_HINT = 0xFFFFFFFFu;
ZUNDSS_BLOCK_SEARCH ZUNDSS_find_block(const DWORD* pdwFramesBefore_p, DWORD dwNrOfBlocks_p, DWORD dwStartBlock_p,
                                      BYTE byStartFrame_p, FFD_MILLISECONDS msStart_p, FFD_MILLISECONDS msPos_p,
                                      FFD_MILLISECONDS msGranularity_p, DWORD dwHint_p = ZUNDSS_NO_BLOCK_HINT);
