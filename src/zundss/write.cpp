// Writing audio: frames from the host's slots are packed into new data
// blocks appended to the file, and one new record places them in the piece
// list; an overwrite then deletes as much sound right after them.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "block_header.h"
#include "crypt_datablock.h"
#include "file_io.h"
#include "piece_list.h"
#include "sound_formats.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

DWORD PtrdiffTToDWord(ptrdiff_t dDiff) {
  if (dDiff < 0) {
    LOG_WARNING("PtrdiffTToDWord, truncating data");
    return 0;
  }
  return static_cast<DWORD>(dDiff);
}

// Where the new record goes, decided before anything is written.
enum class Placement { kReplaceFirst, kInsertFirst, kExtend, kInsertAfter, kSplitAndInsert };

DWORD records_needed(Placement placement) {
  switch (placement) {
    case Placement::kInsertFirst:
    case Placement::kInsertAfter:
      return 1;
    case Placement::kSplitAndInsert:
      return 2;
    default:
      return 0;
  }
}

// Bytes of a frame as the writer stores it from the first bytes of a slot.
DWORD frame_length(const CZundss& z) {
  return ZUNDSS_sound_format_for_rate(z.m_ffdSampinfo.dwSamplesPerSec).dwFrameLength;
}

// No frame put yet: first-frame offset 6, no frame, the id of the rate.
void make_write_block_fresh(CZundss& z) {
  ZUNDSS_make_fresh_block(z.m_byWriteBlock, sizeof z.m_byWriteBlock, z.compression_id_for_rate());
  z.m_byWriteBlockFrames = 0;
  z.m_pWriteBlockPos = z.m_byWriteBlock + 6;
}

}  // namespace

void CZundss::put_frame_into_datablock(const BYTE* pbySource_p, DWORD dwLength_p, const BYTE** ppbyRest_p,
                                       DWORD* pdwRestLength_p) {
  *pdwRestLength_p = 0;
  BYTE* const pbyBlockEnd = m_byWriteBlock + DSS_BLOCK_SIZE;
  if (dwLength_p < frame_length(*this) && m_byWriteBlockFrames == 0) {
    // The tail of a frame parted at the end of the block before: no frame
    // starts here, the first one will start behind it.
    std::memcpy(m_byWriteBlock + 6, pbySource_p, dwLength_p);
    m_pWriteBlockPos = m_byWriteBlock + 6 + dwLength_p;
    ZUNDSS_set_first_frame_offset(m_byWriteBlock, 6 + dwLength_p);
    return;
  }
  ++m_byWriteBlockFrames;
  const DWORD dwUsed = PtrdiffTToDWord(m_pWriteBlockPos - m_byWriteBlock);
  if (dwUsed + dwLength_p <= DSS_BLOCK_SIZE) {
    std::memcpy(m_pWriteBlockPos, pbySource_p, dwLength_p);
    m_pWriteBlockPos += dwLength_p;
    return;
  }
  const DWORD dwFits = DSS_BLOCK_SIZE - dwUsed;
  std::memcpy(m_pWriteBlockPos, pbySource_p, dwFits);
  m_pWriteBlockPos = pbyBlockEnd;
  *pdwRestLength_p = dwUsed + dwLength_p - DSS_BLOCK_SIZE;
  *ppbyRest_p = pbySource_p + dwFits;
}

namespace {

// Completes the write block as the file stores it: the id and the frame
// count in its header, its record in the block table, enciphered and
// swapped. A block that cannot be completed leaves no record behind.
void seal_write_block(CZundss& z) {
  ZUNDSS_set_block_compression_id(z.m_byWriteBlock, z.compression_id_for_rate());
  ZUNDSS_set_frame_count(z.m_byWriteBlock, z.m_byWriteBlockFrames);
  // The record is taken before the cipher and the swap; bytes 0 to 5 are
  // never enciphered.
  if (!z.append_block_record(z.m_byWriteBlock)) {
    ZUNDSS_FAIL(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY growing the block table");
  }
  struct Unappend {
    CZundss& z;
    bool bKeep = false;
    ~Unappend() {
      if (!bKeep) --z.m_dwNrOfDataBlocks;
    }
  } unappend{z};

  // The cipher and the swap work on m_pDssDataBlock; it gets its own buffer
  // back however this block ends.
  struct Restore {
    BYTE*& rpBlock;
    BYTE* pOwn;
    ~Restore() { rpBlock = pOwn; }
  } restore{z.m_pDssDataBlock, z.m_pDssDataBlock};
  z.m_pDssDataBlock = z.m_byWriteBlock;

  if (z.m_bEncrypted) {
    if (!z.m_bPasswordValid) {
      ZUNDSS_FAIL(FFD_ERROR_WRONG_PASSWORD, "no or wrong password specified");
    }
    DWORD dwKeyBytes = 0;
    const BYTE* pbyKey = z.cipher_key(&dwKeyBytes);
    if (pbyKey == nullptr) {
      LOG_WARNING("invalid encryption type");
      throw FFD_ERROR_WRONG_PASSWORD;
    }
    const bool bCiphered = crypt_datablock(dwKeyBytes, pbyKey, z.m_pDssDataBlock, 1);
    // Audio of an encrypted file never reaches the disk in plain.
    if (!bCiphered) {
      ZUNDSS_FAIL(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR by crypt_datablock()");
    }
  }
  z.swap_bytes_in_datablock();
  unappend.bKeep = true;
}

// Writes dwBytes_p of completed blocks where block dwBlock_p goes, which is
// the end of the block table; a block left unfinished by a failed write is
// overwritten. A failure is thrown.
void write_blocks_at(CZundss& z, DWORD dwBlock_p, const BYTE* pbyBlocks_p, DWORD dwBytes_p, BOOL bAtItsPlace_p) {
  DWORD dwError = 0;
  if (!bAtItsPlace_p) {
    dwError = ZUNDSS_set_position_file(z.m_hFile, z.m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * dwBlock_p, FILE_BEGIN);
    if (dwError != 0) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "by ZUNDSS_set_position_file() file data");
    }
  }
  // From here on audio may be in the file, even if this write fails part-way:
  // a new file can no longer be given a password in this open.
  z.m_bDataWritten = TRUE;
  DWORD dwWritten = 0;
  dwError = ZUNDSS_write_file(z.m_hFile, pbyBlocks_p, dwBytes_p, &dwWritten);
  if (dwError == 0 && dwWritten != dwBytes_p) dwError = ERROR_DISK_FULL;
  if (dwError != 0) {
    // The table keeps the whole blocks that reached the file and no more.
    z.m_dwNrOfDataBlocks = dwBlock_p + std::min(dwWritten, dwBytes_p) / DSS_BLOCK_SIZE;
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "by ZUNDSS_write_file() file data");
  }
}

// While nothing is traced, the completed blocks of one append go to the file
// in runs, one write for up to kRunBlocks contiguous blocks instead of one
// per block; traced, every block shows its own write.
constexpr DWORD kRunBlocks = 32;

struct BlockRun {
  BYTE byBlocks[kRunBlocks * DSS_BLOCK_SIZE];
  DWORD dwBlocks = 0;        // completed blocks waiting in byBlocks
  DWORD dwFirstBlock = 0;    // the number of the first of them
  BOOL bAtItsPlace = FALSE;  // the file pointer stands where they go
};

void write_run(CZundss& z, BlockRun& run) {
  if (run.dwBlocks == 0) return;
  const DWORD dwBlocks = run.dwBlocks;
  run.dwBlocks = 0;  // written or not, they are no longer waiting
  write_blocks_at(z, run.dwFirstBlock, run.byBlocks, dwBlocks * DSS_BLOCK_SIZE, run.bAtItsPlace);
  run.bAtItsPlace = TRUE;
}

void put_write_block_into_run(CZundss& z, BlockRun& run) {
  seal_write_block(z);
  if (run.dwBlocks == 0) run.dwFirstBlock = z.m_dwNrOfDataBlocks - 1;
  std::memcpy(run.byBlocks + static_cast<size_t>(run.dwBlocks) * DSS_BLOCK_SIZE, z.m_byWriteBlock, DSS_BLOCK_SIZE);
  ++run.dwBlocks;
  if (run.dwBlocks == kRunBlocks) write_run(z, run);
}

}  // namespace

void CZundss::write_next_datablock() {
  seal_write_block(*this);
  const DWORD dwBlock = m_dwNrOfDataBlocks - 1;
  try {
    write_blocks_at(*this, dwBlock, m_byWriteBlock, DSS_BLOCK_SIZE, FALSE);
  } catch (FFD_ERROR) {
    // A block that does not reach the file leaves no record behind: the
    // next block takes its number and its place.
    m_dwNrOfDataBlocks = dwBlock;
    throw;
  }
}

bool CZundss::truncate_data_blocks(DWORD dwBlocks_p) {
  const DWORD dwEnd = m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * dwBlocks_p;
  DWORD dwError = ZUNDSS_set_position_file(m_hFile, dwEnd, FILE_BEGIN);
  if (dwError == 0 && !SetEndOfFile(m_hFile)) {
    dwError = GetLastError();
    LOG_ERROR(dwError, "GetLastError() after SetEndOfFile()");
  }
  if (dwError != 0) {
    // The blocks that reached the file stay in the table, so that it still
    // names every whole block there; the close cuts off the rest.
    m_bTailBeyondTable = TRUE;
    return false;
  }
  if (dwBlocks_p < m_dwNrOfDataBlocks) m_dwNrOfDataBlocks = dwBlocks_p;
  m_bTailBeyondTable = FALSE;
  return true;
}

void CZundss::append_data_to_file(const BYTE* pbyBuffer_p, DWORD dwSize_p) {
  // Traced, every block is written and moved to on its own; otherwise the
  // blocks gather in runs (see BlockRun).
  const bool bTraced = ZUNDSS_LOG_ON();
  BlockRun run;
  const auto finish_block = [&] {
    if (bTraced) {
      write_next_datablock();
    } else {
      put_write_block_into_run(*this, run);
    }
  };
  try {
    const DWORD dwFrameLength = frame_length(*this);
    const DWORD dwSlot = m_ffdSampinfo.wBlockAlign;
    const DWORD dwSlots = dwSize_p / dwSlot;
    BYTE* const pbyBlockEnd = m_byWriteBlock + DSS_BLOCK_SIZE;
    if (m_dwTornRest > 0 && m_dwTornRest < dwFrameLength && m_byWriteBlockFrames == 0) {
      // The last frame of the file lacks its tail: zeros stand in for it, so
      // that the first new frame starts where a reader of the file looks.
      static const BYTE kZeros[DSS_BLOCK_SIZE] = {};
      const BYTE* pbyNoRest = nullptr;
      DWORD dwNoRestLength = 0;
      put_frame_into_datablock(kZeros, m_dwTornRest, &pbyNoRest, &dwNoRestLength);
    }
    for (DWORD i = 0; i < dwSlots; ++i) {
      const BYTE* pbyRest = nullptr;
      DWORD dwRestLength = 0;
      put_frame_into_datablock(pbyBuffer_p + static_cast<size_t>(i) * dwSlot, dwFrameLength, &pbyRest, &dwRestLength);
      if (m_pWriteBlockPos != pbyBlockEnd) continue;
      if (dwRestLength == 0) {
        LOG_ERROR(FFD_NOERROR, "Possible Dataloss workarounded");
        finish_block();
        make_write_block_fresh(*this);
      } else {
        finish_block();
        make_write_block_fresh(*this);
        const BYTE* pbyNoRest = nullptr;
        DWORD dwNoRestLength = 0;
        put_frame_into_datablock(pbyRest, dwRestLength, &pbyNoRest, &dwNoRestLength);
      }
    }
    // The last block, when a frame or the tail of one lies in it.
    if (m_byWriteBlockFrames > 0 || PtrdiffTToDWord(m_pWriteBlockPos - m_byWriteBlock) > 6) finish_block();
    write_run(*this, run);
  } catch (FFD_ERROR ffdError) {
    // Blocks still waiting in the run never reached the file: no record of
    // them stays.
    if (run.dwBlocks > 0) m_dwNrOfDataBlocks = run.dwFirstBlock;
    LOG_ERROR(ffdError, "catched in append_data_to_file()");
    throw;
  }
}

FFD_ERROR CZundss::FFDWriteData(DWORD ffdMethod, DWORD ffdBufferSize, void* lpffdBuffer) {
  LOG_ENTRY("-----CZundss::FFDWriteData(...)");
  LOG_PARAM("ffdMethod", "%lu", ffdMethod);
  LOG_PARAM("ffdBufferSize", "%lu", ffdBufferSize);
  if (m_bReadOnly) {
    LOG_ERROR(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY WriteData CZundss::FFDWriteData()");
    return FFD_ERROR_READ_ONLY;
  }
  if (ffdBufferSize == 0) return FFD_NOERROR;
  const DWORD dwSlot = m_ffdSampinfo.wBlockAlign;
  if (dwSlot == 0 || ffdBufferSize % dwSlot != 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR (ffdBufferSize % m_ffdSampinfo.wBlockAlign) != 0");
    return FFD_GRANULARITY_ERROR;
  }
  if (m_bEncrypted && !m_bPasswordValid) {
    LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD");
    return FFD_ERROR_WRONG_PASSWORD;
  }
  // The writer stores frames of 41 or 56 bytes, the coding type 0x20; the
  // slots of any other coding are too short to take them from.
  if (m_ffdSampinfo.wCodingType != 0x20 || dwSlot < frame_length(*this)) {
    LOG_ERROR(FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG this coding type cannot be written");
    return FFD_INVALID_FORMATTAG;
  }
  if (lpffdBuffer == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdBuffer == NULL");
    return FFD_INVALID_PARAMETER;
  }
  if (m_pDirHeader == nullptr) {
    LOG_ERROR(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR no directory image");
    return FFD_INTERNAL_ERROR;
  }
  log_dir_entries("Log at begin of FFDWriteData()");
  // Lack of space never stops a write: the host has been told and decides.
  const int32_t nBefore = check_diskspace_send_warning(ffdBufferSize);
  if (nBefore != 0) LOG_ERROR(static_cast<uint32_t>(nBefore), "by check_diskspace_send_warning() before writing");

  try {
    if (m_msCurrentPos != m_msFilePointerPos) {
      const FFD_ERROR ffdError = go_to_position(m_msCurrentPos);
      if (ffdError != FFD_NOERROR) {
        LOG_ERROR(ffdError, "by go_to_position()");
        return ffdError;
      }
    }
    m_msFilePointerPos = m_msCurrentPos;

    const DWORD dwFramesInLastBlock = m_byWriteBlockFrames;
    const DWORD dwFirstNewBlock = m_dwNrOfDataBlocks;
    const DWORD dwSlots = ffdBufferSize / dwSlot;
    // Physical position of the first new frame, from the position index of
    // the block table: constant work however long the dictation is.
    const DWORD dwFramesBefore = dwFirstNewBlock == 0 ? 0 : m_pdwFramesBefore[dwFirstNewBlock];
    const FFD_MILLISECONDS msStart = (dwFramesBefore + dwFramesInLastBlock) * m_msGranularity;

    // Where the new record goes. Decided before anything is written, so that
    // a write that cannot be placed leaves the file and the list as they were.
    Placement placement = Placement::kInsertFirst;
    DIR_ENTRY* pEntry = nullptr;
    FFD_MILLISECONDS msEntryStart = 0;
    if (m_msCurrentPos == 0) {
      // A new or reset list: its first record stands for no sound yet. A
      // real one-frame first piece has the same record, but then the length
      // is not 0.
      const DIR_ENTRY* pFirst = m_pDirHeader;
      if (pFirst->Status != 0 && ZUNDSS_is_live(*pFirst) && pFirst->EndBlock == 0 && pFirst->EndFrameBlock == 0 &&
          m_msLength == 0) {
        placement = Placement::kReplaceFirst;
      }
    } else {
      pEntry = get_dir_entry(m_msCurrentPos, &msEntryStart);
      if (pEntry == nullptr) {
        LOG_ERROR(FFD_INTERNAL_ERROR, "Directory entry with m_msCurrentPos not found -> FFD_INTERNAL_ERROR");
        return FFD_INTERNAL_ERROR;
      }
      const FFD_MILLISECONDS msEntryEnd = pEntry->msEndPos;
      const FFD_MILLISECONDS msStartPos = pEntry->msStartPos;
      if (m_msCurrentPos == msEntryStart + (msEntryEnd - msStartPos + m_msGranularity)) {
        placement = msEntryEnd + m_msGranularity == msStart ? Placement::kExtend : Placement::kInsertAfter;
      } else {
        placement = Placement::kSplitAndInsert;
      }
    }
    // The delete of an overwrite splits once more where its range ends.
    const DWORD dwNeeded =
        records_needed(placement) + (ffdMethod == FFD_METHOD_OVERWRITE && m_msCurrentPos < m_msLength ? 1 : 0);
    if (dwNeeded > dir_free_records()) {
      LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY directory image full, nothing written");
      return FFD_ERROR_OUTOFMEMORY;
    }
    // Blocks are numbered from their place in the file; whole blocks behind
    // the block table (a scan stopped early) would be overwritten.
    const DWORD dwFileSize = GetFileSize(m_hFile, nullptr);
    if (dwFileSize == INVALID_FILE_SIZE) {
      LOG_ERROR(GetLastError(), "GetLastError() after GetFileSize(..)");
      return FFD_FILE_IO_ERROR;
    }
    if (dwFileSize >= m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * (dwFirstNewBlock + 1)) {
      LOG_ERROR(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT data blocks behind the last block counted");
      return FFD_INVALID_FORMAT;
    }

    // The list and the state as they were, so that a write that cannot be
    // stored whole (its delete or its flush fails) is taken back whole.
    std::vector<DIR_ENTRY> listBefore;
    backup_dir_records(&listBefore);
    const FFD_MILLISECONDS msPosBefore = m_msCurrentPos;
    const FFD_MILLISECONDS msFilePointerBefore = m_msFilePointerPos;
    const FFD_MILLISECONDS msLengthBefore = m_msLength;
    const BOOL bModifiedBefore = m_bModified;
    const BOOL bDataWrittenBefore = m_bDataWritten;
    const DWORD dwTornRestBefore = m_dwTornRest;

    try {
      append_data_to_file(static_cast<const BYTE*>(lpffdBuffer), ffdBufferSize);
    } catch (FFD_ERROR) {
      // Nothing of a failed write stays: neither its whole blocks nor the
      // part of a block that a full disk let through.
      truncate_data_blocks(dwFirstNewBlock);
      throw;
    }
    make_write_block_fresh(*this);
    m_dwTornRest = 0;  // the first new block took it

    // The last block with a frame of its own: the last block appended, or
    // the one before when that holds only the tail of a parted frame.
    DWORD dwEndBlock = m_dwNrOfDataBlocks - 1;
    if (m_pDataBlockHeaders[dwEndBlock].byFrameCount == 0 && dwEndBlock > dwFirstNewBlock) --dwEndBlock;
    DIR_ENTRY dirEntryNew;
    dirEntryNew.Status = DIR_ENTRY_USED;
    dirEntryNew.msStartPos = msStart;
    dirEntryNew.StartBlock = dwFirstNewBlock;
    dirEntryNew.StartFrameBlock = static_cast<BYTE>(dwFramesInLastBlock);
    dirEntryNew.msEndPos = msStart + (dwSlots - 1) * m_msGranularity;
    dirEntryNew.EndBlock = dwEndBlock;
    dirEntryNew.EndFrameBlock = static_cast<BYTE>(m_pDataBlockHeaders[dwEndBlock].byFrameCount - 1);

    DIR_ENTRY* pPlaced = nullptr;
    if (m_msCurrentPos == 0) {
      LOG_INFO("Current position is at filebegin (m_msCurrentPos == 0)");
      if (placement == Placement::kReplaceFirst) {
        LOG_INFO("Update only very first entry with endpos of new entry");
        std::memcpy(m_pDirHeader, &dirEntryNew, sizeof dirEntryNew);
        pPlaced = m_pDirHeader;
      } else {
        LOG_INFO("Insert new entry at beginning of the file");
        pPlaced = insert_dir_entry(&dirEntryNew, m_pDirHeader, FALSE);
      }
    } else {
      LOG_INFO("Current Postion is not at file begin (m_ffdCurrentPos != 0)");
      if (placement == Placement::kSplitAndInsert) {
        LOG_INFO("-Split block and insert new entry between.");
        if (split_dir_entry(pEntry, m_msCurrentPos - msEntryStart) != nullptr) {
          pPlaced = insert_dir_entry(&dirEntryNew, pEntry, 1);
        }
      } else {
        LOG_INFO("-Current position is on block border.");
        if (placement == Placement::kExtend) {
          LOG_INFO("-Update only endpos of old entry with that one of the new entry.");
          pEntry->msEndPos = dirEntryNew.msEndPos;
          pEntry->EndBlock = dirEntryNew.EndBlock;
          pEntry->EndFrameBlock = dirEntryNew.EndFrameBlock;
          pPlaced = pEntry;
        } else {
          LOG_INFO("-Insert new entry after old entry.");
          pPlaced = insert_dir_entry(&dirEntryNew, pEntry, 1);
        }
      }
    }
    if (pPlaced == nullptr) throw FFD_INTERNAL_ERROR;  // room was counted above; cannot happen

    m_msCurrentPos += dwSlots * m_msGranularity;
    m_msFilePointerPos = m_msCurrentPos;
    recount_length();
    m_bModified = TRUE;
    m_bDataWritten = TRUE;

    FFD_ERROR ffdFailed = FFD_NOERROR;
    if (ffdMethod == FFD_METHOD_OVERWRITE) {
      ffdFailed = delete_data(ffdBufferSize, FALSE);
      if (ffdFailed != FFD_NOERROR) LOG_ERROR(ffdFailed, "by delete_data(..)");
    }
    if (ffdFailed == FFD_NOERROR) {
      ffdFailed = flush_dir_file();
      if (ffdFailed != FFD_NOERROR) LOG_ERROR(ffdFailed, "by flush_dir_file()");
    }
    if (ffdFailed != FFD_NOERROR) {
      // The host is told that nothing was written, so nothing was: the list,
      // the position and the length are those of before, and the new blocks
      // go again.
      restore_dir_records(listBefore);
      m_msCurrentPos = msPosBefore;
      m_msFilePointerPos = msFilePointerBefore;
      m_msLength = msLengthBefore;
      m_bModified = bModifiedBefore;
      m_bDataWritten = bDataWrittenBefore;
      if (truncate_data_blocks(dwFirstNewBlock)) m_dwTornRest = dwTornRestBefore;
      throw ffdFailed;
    }
    m_tEndDateTime = static_cast<int64_t>(time(nullptr));
    const int32_t nAfter = check_diskspace_send_warning(0);
    if (nAfter != 0) LOG_ERROR(static_cast<uint32_t>(nAfter), "by check_diskspace_send_warning() after writing");
    log_dir_entries("Log at End of FFDWriteData()");
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    LOG_ERROR(ffdError, "catched in FFDWriteData()");
    // Frames of a failed write belong to no piece; the next write starts
    // with a fresh block and never builds on a block left enciphered and
    // swapped by a failed block write.
    make_write_block_fresh(*this);
    return ffdError;
  }
}
