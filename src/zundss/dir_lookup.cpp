// The piece list in the directory image: walking it, logging it, matching a
// list taken over against the DSS file, and finding the piece that holds a
// position of the sound.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "piece_list.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {}  // namespace

DWORD CZundss::dir_capacity() const { return m_dwDirSize / static_cast<DWORD>(sizeof(DIR_ENTRY)); }

void CZundss::clear_after_end_record() {
  if (m_pDirHeader == nullptr) return;
  // From the end record on: a damaged file may hold stray bytes there, and an
  // insertion would make the record behind the end record part of the list.
  const size_t first = static_cast<size_t>(ZUNDSS_record_count(m_pDirHeader, dir_capacity())) * sizeof(DIR_ENTRY);
  BYTE* pbyImage = reinterpret_cast<BYTE*>(m_pDirHeader);
  bool bDirty = false;
  for (size_t i = first; i < m_dwDirSize && !bDirty; ++i) bDirty = pbyImage[i] != 0;
  if (!bDirty) return;
  std::memset(pbyImage + first, 0, m_dwDirSize - first);
  LOG_INFO("Bytes after the end record of the directory file cleared");
}

void CZundss::log_dir_entries(const char* pszLogText_p) {
  // It only writes lines: nothing to walk while nothing is traced.
  if (!ZUNDSS_LOG_ON()) return;
  LOG_ENTRY("-----CZundss::log_dir_entries(.)");
  LOG_PARAM("pszLogText_p", "%s", pszLogText_p);
  if (pszLogText_p != nullptr && pszLogText_p[0] != '\0') LOG_INFO(pszLogText_p);
  LOG_PTR("m_pDirHeader", m_pDirHeader);
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    const DIR_ENTRY* pDirEntry = m_pDirHeader + i;
    LOG_VALUE("pDirEntry->Status", "%lu", static_cast<DWORD>(pDirEntry->Status));
    LOG_VALUE("pDirEntry->msStartPos", "%lu", static_cast<DWORD>(pDirEntry->msStartPos));
    LOG_VALUE("pDirEntry->StartBlock", "%lu", static_cast<DWORD>(pDirEntry->StartBlock));
    LOG_VALUE("pDirEntry->StartFrameBlock", "%lu", static_cast<DWORD>(pDirEntry->StartFrameBlock));
    LOG_VALUE("pDirEntry->msEndPos", "%lu", static_cast<DWORD>(pDirEntry->msEndPos));
    LOG_VALUE("pDirEntry->EndBlock", "%lu", static_cast<DWORD>(pDirEntry->EndBlock));
    LOG_VALUE("pDirEntry->EndFrameBlock", "%lu", static_cast<DWORD>(pDirEntry->EndFrameBlock));
  }
}

DWORD CZundss::check_dir_dss_matching() {
  LOG_ENTRY("-----CZundss::check_dir_dss_matching(void)");
  // Unsigned and wrapping, as the records on disk may hold anything. A block
  // that two records share counts for each.
  DWORD dwBlockCounter = 0;
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    dwBlockCounter += m_pDirHeader[i].EndBlock - m_pDirHeader[i].StartBlock + 1;
  }

  const DWORD dwFileSize = GetFileSize(m_hFile, nullptr);
  if (dwFileSize == INVALID_FILE_SIZE) {
    // Without the size nothing can be matched; the caller resets the list.
    LOG_ERROR(GetLastError(), "GetLastError() after GetFileSize(..)");
    return ZUNDSS_DIR_NOT_MATCHING;
  }
  // Blocks are numbered from the first one with a frame, as the block table
  // and the records number them: leading blocks without frames count not.
  const DWORD dwBlocksInFile =
      dwFileSize > m_dwFirstDataBlockOffset ? (dwFileSize - m_dwFirstDataBlockOffset) / DSS_BLOCK_SIZE : 0;
  LOG_VALUE("dwBlockCounter", "%lu", dwBlockCounter);
  LOG_VALUE("dwBlocksInFile", "%lu", dwBlocksInFile);

  log_dir_entries("Log in check_dir_dss_matching()");
  if (dwBlocksInFile == dwBlockCounter) return 0;
  LOG_INFO("dwBlocksInFile != dwBlockCounter, try to recover");
  return recover_directory(dwBlocksInFile, dwBlockCounter);
}

DWORD CZundss::recover_directory(DWORD dwDataBlockNumber_p, DWORD dwSizeFromDirectory_p) {
  LOG_ENTRY("-----CZundss::recover_directory(..)");
  LOG_PARAM("dwDataBlockNumber_p", "%lu", dwDataBlockNumber_p);
  LOG_PARAM("dwSizeFromDirectory_p", "%lu", dwSizeFromDirectory_p);
  DWORD dwDataSizeInBlocks = 0;
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    DIR_ENTRY* pEntry = m_pDirHeader + i;
    // A live piece that ends where the old list ended may be the one that the
    // blocks appended after the last flush belong to.
    if (ZUNDSS_is_live(*pEntry) && pEntry->EndBlock == dwSizeFromDirectory_p) {
      if (pEntry->StartBlock < dwDataBlockNumber_p) {
        LOG_INFO("pEntry->StartBlock < dwDataBlockNumber_p");
        LOG_VALUE("Old pEntry->EndBlock", "%lu", static_cast<DWORD>(pEntry->EndBlock));
        pEntry->EndBlock = dwDataBlockNumber_p;
      } else if (pEntry->StartBlock == dwDataBlockNumber_p) {
        LOG_INFO("pEntry->StartBlock == dwDataBlockNumber_p");
        LOG_VALUE("pEntry->StartBlock", "%lu", static_cast<DWORD>(pEntry->StartBlock));
        pEntry->Status = ZUNDSS_STATUS_DELETED;
        pEntry->StartBlock = 0;
        pEntry->EndBlock = 0;
      }
    }
    dwDataSizeInBlocks += pEntry->EndBlock - pEntry->StartBlock;
    if (pEntry->EndBlock != pEntry->StartBlock || pEntry->EndFrameBlock > pEntry->StartFrameBlock) {
      dwDataSizeInBlocks += 1;
    }
  }
  LOG_VALUE("dwDataSizeInBlocks", "%lu", dwDataSizeInBlocks);
  return dwDataSizeInBlocks == dwDataBlockNumber_p ? 0 : ZUNDSS_DIR_NOT_MATCHING;
}

bool CZundss::dir_records_within_file() const {
  // A list taken over may match the file's block count and still name
  // blocks, frames or a duration the file does not hold (a damaged or made-up
  // file): its length would be a lie. Checked against the block table of the
  // length scan, for the live pieces and the undoable ones, which an undo
  // makes live without looking at them again. The end block is bounded loosely: the
  // repair moves a piece's end to the file's block count, one past the table,
  // and a piece whose end lies before its start holds no frame.
  if (m_pDirHeader == nullptr || list_is_empty() || m_msGranularity == 0) return true;
  const DWORD dwBlocks = m_dwNrOfDataBlocks;
  const uint64_t qwAllFrames = dwBlocks == 0 ? 0 : m_pdwFramesBefore[dwBlocks];
  const DWORD dwBlocksInFile =
      m_dwFileSize > m_dwFirstDataBlockOffset ? (m_dwFileSize - m_dwFirstDataBlockOffset) / DSS_BLOCK_SIZE : 0;
  const DWORD dwLastEndBlock = dwBlocks > dwBlocksInFile ? dwBlocks : dwBlocksInFile;
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    const DIR_ENTRY& e = m_pDirHeader[i];
    if (!ZUNDSS_is_live(e) && !ZUNDSS_is_undoable(e)) continue;
    // Positions are whole frames: a duration of none would put every later
    // position, and the length, between two frames.
    bool bWithin = e.StartBlock < dwBlocks && e.EndBlock <= dwLastEndBlock && e.msStartPos <= e.msEndPos &&
                   (e.msEndPos - e.msStartPos) % m_msGranularity == 0;
    if (bWithin) {
      // The frames it plays, from its first one on, all lie in the file.
      const uint64_t qwFirst = static_cast<uint64_t>(m_pdwFramesBefore[e.StartBlock]) + e.StartFrameBlock;
      const uint64_t qwFrames = static_cast<uint64_t>(e.msEndPos - e.msStartPos) / m_msGranularity + 1;
      bWithin = qwFirst + qwFrames <= qwAllFrames;
    }
    if (!bWithin) {
      LOG_VALUE("Directory entry beyond the DSS-file", "%lu", i);
      return false;
    }
  }
  return true;
}

void CZundss::keep_dir_image() {
  // Without room for the copy the matching alone decides.
  m_pDirKept = static_cast<DIR_ENTRY*>(HeapAlloc(GetProcessHeap(), 0, m_dwDirSize));
  if (m_pDirKept == nullptr) return;
  std::memcpy(m_pDirKept, m_pDirHeader, m_dwDirSize);
  m_dwDirKeptSize = m_dwDirSize;
}

void CZundss::take_up_kept_dir_image() {
  if (m_pDirKept == nullptr) return;
  DIR_ENTRY* pKept = m_pDirKept;
  m_pDirKept = nullptr;
  // The matching counts a block once for each piece in it, so every edit
  // inside a block makes the count of the list exceed the file's, and a
  // block that holds only the rest of a parted frame is in no piece. Every
  // frame the driver writes stays in a record, deleted or not: a list whose
  // records all lie in the file and together hold every block in which a
  // frame starts is the list of the last flush, and no write was cut short
  // after it. Its edits stand, where a reset would bring back deleted audio.
  const DWORD dwCount = ZUNDSS_record_count(pKept, m_dwDirKeptSize / static_cast<DWORD>(sizeof(DIR_ENTRY)));
  bool bWhole = dwCount > 0;
  std::vector<std::pair<DWORD, DWORD>> ranges;
  try {
    ranges.reserve(dwCount);
    for (DWORD i = 0; i < dwCount && bWhole; ++i) {
      // By value: the packed fields may not be bound to references.
      const DWORD dwStart = pKept[i].StartBlock;
      const DWORD dwEnd = pKept[i].EndBlock;
      bWhole = dwStart <= dwEnd && dwEnd < m_dwNrOfDataBlocks;
      ranges.emplace_back(dwStart, dwEnd);
    }
  } catch (const std::bad_alloc&) {
    bWhole = false;  // the matching's answer stands
  }
  if (bWhole) {
    std::sort(ranges.begin(), ranges.end());
    DWORD dwNext = 0;  // the first block no range so far holds
    for (const auto& range : ranges) {
      for (DWORD b = dwNext; b < range.first && bWhole; ++b) bWhole = m_pdwFramesBefore[b + 1] == m_pdwFramesBefore[b];
      if (range.second + 1 > dwNext) dwNext = range.second + 1;
    }
    for (DWORD b = dwNext; b < m_dwNrOfDataBlocks && bWhole; ++b) {
      bWhole = m_pdwFramesBefore[b + 1] == m_pdwFramesBefore[b];
    }
  }
  if (!bWhole) {
    HeapFree(GetProcessHeap(), 0, pKept);
    return;
  }
  LOG_INFO("Directory file holds every block of the DSS-file, taken over");
  HeapFree(GetProcessHeap(), 0, m_pDirHeader);
  m_pDirHeader = pKept;
  m_dwDirSize = m_dwDirKeptSize;
  log_dir_entries("Log in take_up_kept_dir_image()");
}

DIR_ENTRY* CZundss::get_dir_entry(FFD_MILLISECONDS msSearchPos_p, FFD_MILLISECONDS* pmsDirEntryStartPos_p) {
  LOG_ENTRY("-----CZundss::get_dir_entry(..)");
  LOG_PARAM("msSearchPos_p", "%lu", msSearchPos_p);
  LOG_PARAM("pmsDirEntryStartPos_p", "%p", static_cast<void*>(pmsDirEntryStartPos_p));
  *pmsDirEntryStartPos_p = 0;
  FFD_MILLISECONDS msPosMs = 0;
  const DWORD dwCount = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwCount; ++i) {
    DIR_ENTRY* pEntry = m_pDirHeader + i;
    if (!ZUNDSS_is_live(*pEntry)) continue;
    // Both ends of a piece count; a position on the boundary between two
    // pieces belongs to the earlier one.
    const FFD_MILLISECONDS msBlockSizeMs = ZUNDSS_piece_length(*pEntry, m_msGranularity);
    LOG_VALUE("msBlockSizeMs", "%lu", msBlockSizeMs);
    LOG_VALUE("msPosMs", "%lu", msPosMs);
    if (msSearchPos_p <= msPosMs + msBlockSizeMs) {
      *pmsDirEntryStartPos_p = msPosMs;
      LOG_VALUE("*pmsDirEntryStartPos_p", "%lu", *pmsDirEntryStartPos_p);
      return pEntry;
    }
    msPosMs += msBlockSizeMs;
  }
  LOG_VALUE("*pmsDirEntryStartPos_p", "%lu", *pmsDirEntryStartPos_p);
  return nullptr;
}
