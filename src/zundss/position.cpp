// Positioning: places the block reader at the frame that a time-line
// position denotes.
#include <cstdint>

#include "file_io.h"
#include "position_search.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

// The record-by-record walk in 32-bit arithmetic. Used where the position
// index cannot give the same result (sums beyond 32 bits, a first frame
// behind the frames of its block), which no sound file reaches.
ZUNDSS_BLOCK_SEARCH walk_blocks(const DWORD* pdwFramesBefore, DWORD dwNrOfBlocks, DWORD dwStartBlock, BYTE byStartFrame,
                                FFD_MILLISECONDS msStart, FFD_MILLISECONDS msPos, FFD_MILLISECONDS msGranularity) {
  FFD_MILLISECONDS msT = msStart;
  DWORD dwF = byStartFrame;
  for (DWORD dwBlock = dwStartBlock; dwBlock < dwNrOfBlocks; ++dwBlock) {
    const DWORD dwN = pdwFramesBefore[dwBlock + 1] - pdwFramesBefore[dwBlock];
    const FFD_MILLISECONDS msEnd = msT + (dwN - dwF) * msGranularity;
    if (msEnd > msPos) return {dwBlock, msT, dwF, TRUE};
    msT = msEnd;
    dwF = 0;
  }
  return {dwNrOfBlocks, msT, dwF, FALSE};
}

}  // namespace

ZUNDSS_BLOCK_SEARCH ZUNDSS_find_block(const DWORD* pdwFramesBefore_p, DWORD dwNrOfBlocks_p, DWORD dwStartBlock_p,
                                      BYTE byStartFrame_p, FFD_MILLISECONDS msStart_p, FFD_MILLISECONDS msPos_p,
                                      FFD_MILLISECONDS msGranularity_p, DWORD dwHint_p) {
  if (dwStartBlock_p >= dwNrOfBlocks_p) return {dwStartBlock_p, msStart_p, byStartFrame_p, FALSE};

  const DWORD* pdwSums = pdwFramesBefore_p;
  const int64_t nBase = static_cast<int64_t>(pdwSums[dwStartBlock_p]) + byStartFrame_p;
  // Time-line position just behind the frames of block b, as an exact integer.
  auto end_of = [&](DWORD b) {
    return static_cast<int64_t>(msStart_p) +
           (static_cast<int64_t>(pdwSums[b + 1]) - nBase) * static_cast<int64_t>(msGranularity_p);
  };

  // The walk's 32-bit sums equal the exact ones only while every value stays
  // in 0 .. 2^32 - 1; the frame sums cannot wrap below 2^24 blocks, and the
  // products stay below 2^63 for a granularity below 2^31.
  const bool bExact = dwNrOfBlocks_p <= (1u << 24) && msGranularity_p < 0x80000000u && end_of(dwStartBlock_p) >= 0 &&
                      end_of(dwNrOfBlocks_p - 1) <= static_cast<int64_t>(UINT32_MAX);
  if (!bExact) {
    return walk_blocks(pdwFramesBefore_p, dwNrOfBlocks_p, dwStartBlock_p, byStartFrame_p, msStart_p, msPos_p,
                       msGranularity_p);
  }

  // The answer is the first block whose frames reach past the position; the
  // ends never fall, so the hint is it when its frames reach past the
  // position and those before it do not.
  if (dwHint_p >= dwStartBlock_p && dwHint_p < dwNrOfBlocks_p && end_of(dwHint_p) > static_cast<int64_t>(msPos_p)) {
    if (dwHint_p == dwStartBlock_p) return {dwHint_p, msStart_p, byStartFrame_p, TRUE};
    const int64_t nBefore = end_of(dwHint_p - 1);
    if (nBefore <= static_cast<int64_t>(msPos_p)) {
      return {dwHint_p, static_cast<FFD_MILLISECONDS>(nBefore), 0, TRUE};
    }
  }

  // First block whose frames reach past the position; the ends never fall.
  DWORD dwLow = dwStartBlock_p;
  DWORD dwHigh = dwNrOfBlocks_p;
  while (dwLow < dwHigh) {
    const DWORD dwMid = dwLow + (dwHigh - dwLow) / 2;
    if (end_of(dwMid) > static_cast<int64_t>(msPos_p)) {
      dwHigh = dwMid;
    } else {
      dwLow = dwMid + 1;
    }
  }
  if (dwLow == dwNrOfBlocks_p) {
    return {dwNrOfBlocks_p, static_cast<FFD_MILLISECONDS>(end_of(dwNrOfBlocks_p - 1)), 0, FALSE};
  }
  if (dwLow == dwStartBlock_p) return {dwLow, msStart_p, byStartFrame_p, TRUE};
  return {dwLow, static_cast<FFD_MILLISECONDS>(end_of(dwLow - 1)), 0, TRUE};
}

FFD_ERROR CZundss::go_to_position(FFD_MILLISECONDS msPos_p) {
  LOG_ENTRY("-----CZundss::go_to_position(.)");
  LOG_PARAM("msPos_p", "%lu", msPos_p);
  // Taken once: whatever this positioning does, the reader has moved.
  const DWORD dwResumeBlock = m_dwResumeBlock;
  m_dwResumeBlock = kNoResumeBlock;
  forget_cursor();
  m_PositionPiece.bValid = FALSE;
  m_bReaderOnBlock = FALSE;
  try {
    const FFD_MILLISECONDS msGranularity = m_msGranularity;
    if (msGranularity == 0) {
      ZUNDSS_FAIL(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR m_msGranularity == 0");
    }

    FFD_MILLISECONDS msEntryStart = 0;
    const DIR_ENTRY* pEntry = get_dir_entry(msPos_p, &msEntryStart);
    if (pEntry != nullptr && !ZUNDSS_LOG_ON()) {
      m_PositionPiece = {TRUE, msPos_p, static_cast<DWORD>(pEntry - m_pDirHeader), msEntryStart};
    }
    if (pEntry == nullptr) {
      // No piece holds the position: the delivery that follows refuses it.
      LOG_INFO("no directory entry holds msPos_p");
      if (ZUNDSS_set_position_file(m_hFile, 0, FILE_BEGIN) != 0) throw FFD_FILE_IO_ERROR;
      m_dwNextDataBlock = 0;
      m_wFrameIndex = 0;
      return FFD_NOERROR;
    }

    const ZUNDSS_BLOCK_SEARCH search =
        ZUNDSS_find_block(m_pdwFramesBefore, m_dwNrOfDataBlocks, pEntry->StartBlock, pEntry->StartFrameBlock,
                          msEntryStart, msPos_p, msGranularity, dwResumeBlock);
    LOG_VALUE("dwDataBlock", "%lu", search.dwBlock);
    FFD_MILLISECONDS msT = search.msT;
    DWORD dwF = search.dwF;

    // The last read left the reader on this very block: moving back to it
    // and reading it again would give the same buffer, fields and file
    // pointer. Traced, the moves and reads are made and logged as always.
    bool bOnBlock = dwResumeBlock == search.dwBlock && !ZUNDSS_LOG_ON();
    if (bOnBlock) {
      m_dwNextDataBlock = search.dwBlock + 1;
      m_bReaderOnBlock = TRUE;
    } else {
      m_dwNextDataBlock = search.dwBlock;
      if (ZUNDSS_set_position_file(m_hFile, m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * search.dwBlock, FILE_BEGIN) !=
          0) {
        throw FFD_FILE_IO_ERROR;
      }
    }

    // The table gives the block; what the block itself says decides.
    while (bOnBlock || read_next_datablock() == 0) {
      bOnBlock = false;
      const FFD_ERROR ffdError = check_compressionId();
      if (ffdError != FFD_NOERROR) throw ffdError;
      const FFD_MILLISECONDS msEnd = msT + (m_byFramesInBlock - dwF) * msGranularity;
      if (msEnd > msPos_p) {
        m_wFrameIndex = static_cast<WORD>(dwF + (msPos_p - msT) / msGranularity);
        LOG_VALUE("m_wFrameIndex", "%u", static_cast<DWORD>(m_wFrameIndex));
        return FFD_NOERROR;
      }
      msT = msEnd;
      dwF = 0;
    }

    // End of the data: the reader stays behind the last block read.
    const FFD_MILLISECONDS msLastFrame = msEntryStart + pEntry->msEndPos - pEntry->msStartPos;
    if (!search.bFound && msPos_p != msLastFrame && msPos_p != msT) {
      ZUNDSS_FAIL(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR data ends before msPos_p");
    }
    m_wFrameIndex = static_cast<WORD>(dwF + (msPos_p - msT) / msGranularity);
    LOG_VALUE("m_wFrameIndex", "%u", static_cast<DWORD>(m_wFrameIndex));
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    LOG_ERROR(ffdError, "catched in go_to_position()");
    return ffdError;
  }
}
