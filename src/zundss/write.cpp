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

namespace {

// The refusals of a write, in the order they are checked; FFD_NOERROR when
// it may go on (a write of nothing goes on to nothing).
FFD_ERROR refuse_write(const CZundss& z, DWORD ffdBufferSize_p, const void* lpffdBuffer_p) {
  if (z.m_bReadOnly) {
    LOG_ERROR(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY WriteData CZundss::FFDWriteData()");
    return FFD_ERROR_READ_ONLY;
  }
  if (ffdBufferSize_p == 0) return FFD_NOERROR;
  const DWORD dwSlot = z.m_ffdSampinfo.wBlockAlign;
  if (dwSlot == 0 || ffdBufferSize_p % dwSlot != 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR (ffdBufferSize % m_ffdSampinfo.wBlockAlign) != 0");
    return FFD_GRANULARITY_ERROR;
  }
  if (z.m_bEncrypted && !z.m_bPasswordValid) {
    LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD");
    return FFD_ERROR_WRONG_PASSWORD;
  }
  // The writer stores DSS frames of 41 or 56 bytes; the slots of any other
  // coding are too short to take them from.
  if (z.m_ffdSampinfo.wCodingType != ZUNDSS_CODING_DSS || dwSlot < frame_length(z)) {
    LOG_ERROR(FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG this coding type cannot be written");
    return FFD_INVALID_FORMATTAG;
  }
  if (lpffdBuffer_p == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdBuffer == NULL");
    return FFD_INVALID_PARAMETER;
  }
  if (z.m_pDirHeader == nullptr) {
    LOG_ERROR(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR no directory image");
    return FFD_INTERNAL_ERROR;
  }
  return FFD_NOERROR;
}

// Where the new frames go in the file and in the list, decided before
// anything is written, so that a write that cannot be placed leaves the
// file and the list as they were.
struct WritePlan {
  DWORD dwSlots = 0;                // frames written
  DWORD dwFirstNewBlock = 0;        // the block the first of them goes into
  DWORD dwFramesInWriteBlock = 0;   // frames that block holds before them
  FFD_MILLISECONDS msFirstNew = 0;  // physical position of the first of them
  Placement placement = Placement::kInsertFirst;
  DIR_ENTRY* pHolder = nullptr;        // the record that holds the position (not at 0)
  FFD_MILLISECONDS msHolderStart = 0;  // its time-line start
};

void plan_new_frames(const CZundss& z, DWORD ffdBufferSize_p, WritePlan* pPlan_p) {
  pPlan_p->dwSlots = ffdBufferSize_p / z.m_ffdSampinfo.wBlockAlign;
  pPlan_p->dwFramesInWriteBlock = z.m_byWriteBlockFrames;
  pPlan_p->dwFirstNewBlock = z.m_dwNrOfDataBlocks;
  // Physical position of the first new frame, from the position index of
  // the block table: constant work however long the dictation is.
  const DWORD dwFramesBefore = pPlan_p->dwFirstNewBlock == 0 ? 0 : z.m_pdwFramesBefore[pPlan_p->dwFirstNewBlock];
  pPlan_p->msFirstNew = (dwFramesBefore + pPlan_p->dwFramesInWriteBlock) * z.m_msGranularity;
}

// The placement of the new record at the current position.
FFD_ERROR choose_placement(CZundss& z, WritePlan* pPlan_p) {
  if (z.m_msCurrentPos == 0) {
    // A new or reset list: its first record stands for no sound yet. A
    // real one-frame first piece has the same record, but then the length
    // is not 0.
    const DIR_ENTRY* pFirst = z.m_pDirHeader;
    pPlan_p->placement = pFirst->Status != 0 && ZUNDSS_is_live(*pFirst) && pFirst->EndBlock == 0 &&
                                 pFirst->EndFrameBlock == 0 && z.m_msLength == 0
                             ? Placement::kReplaceFirst
                             : Placement::kInsertFirst;
    return FFD_NOERROR;
  }
  DIR_ENTRY* pHolder = z.get_dir_entry(z.m_msCurrentPos, &pPlan_p->msHolderStart);
  if (pHolder == nullptr) {
    LOG_ERROR(FFD_INTERNAL_ERROR, "Directory entry with m_msCurrentPos not found -> FFD_INTERNAL_ERROR");
    return FFD_INTERNAL_ERROR;
  }
  pPlan_p->pHolder = pHolder;
  if (ZUNDSS_is_on_piece_end(z.m_msCurrentPos, pPlan_p->msHolderStart, *pHolder, z.m_msGranularity)) {
    // On the holder's end: when the holder ends with the frame right before
    // the new ones in the file, it grows.
    pPlan_p->placement =
        pHolder->msEndPos + z.m_msGranularity == pPlan_p->msFirstNew ? Placement::kExtend : Placement::kInsertAfter;
  } else {
    pPlan_p->placement = Placement::kSplitAndInsert;
  }
  return FFD_NOERROR;
}

// The write needs room in the list for its records, and a file that ends
// with the block table: blocks are numbered from their place in the file,
// so whole blocks behind the table (a scan stopped early) would be
// overwritten.
FFD_ERROR check_room(const CZundss& z, DWORD ffdMethod_p, const WritePlan& plan_p) {
  // The delete of an overwrite splits once more where its range ends.
  const DWORD dwRecordsNeeded = records_needed(plan_p.placement) +
                                (ffdMethod_p == FFD_METHOD_OVERWRITE && z.m_msCurrentPos < z.m_msLength ? 1 : 0);
  if (dwRecordsNeeded > z.dir_free_records()) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY directory image full, nothing written");
    return FFD_ERROR_OUTOFMEMORY;
  }
  const DWORD dwFileSize = GetFileSize(z.m_hFile, nullptr);
  if (dwFileSize == INVALID_FILE_SIZE) {
    LOG_ERROR(GetLastError(), "GetLastError() after GetFileSize(..)");
    return FFD_FILE_IO_ERROR;
  }
  if (dwFileSize >= z.m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * (plan_p.dwFirstNewBlock + 1)) {
    LOG_ERROR(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT data blocks behind the last block counted");
    return FFD_INVALID_FORMAT;
  }
  return FFD_NOERROR;
}

// The list and the state as they were before a write, so that a write that
// cannot be stored whole (its delete or its flush fails) is taken back
// whole.
struct StateBeforeWrite {
  std::vector<DIR_ENTRY> list;
  FFD_MILLISECONDS msCurrentPos = 0;
  FFD_MILLISECONDS msFilePointerPos = 0;
  FFD_MILLISECONDS msLength = 0;
  BOOL bModified = FALSE;
  BOOL bDataWritten = FALSE;
  DWORD dwTornRest = 0;

  explicit StateBeforeWrite(const CZundss& z)
      : msCurrentPos(z.m_msCurrentPos),
        msFilePointerPos(z.m_msFilePointerPos),
        msLength(z.m_msLength),
        bModified(z.m_bModified),
        bDataWritten(z.m_bDataWritten),
        dwTornRest(z.m_dwTornRest) {
    z.backup_dir_records(&list);
  }
  // The host is told that nothing was written, so nothing was: the list,
  // the position and the length are those of before, and the new blocks go
  // again.
  void put_back(CZundss& z, DWORD dwFirstNewBlock_p) const {
    z.restore_dir_records(list);
    z.rewrite_dir_file();
    z.m_msCurrentPos = msCurrentPos;
    z.m_msFilePointerPos = msFilePointerPos;
    z.m_msLength = msLength;
    z.m_bModified = bModified;
    z.m_bDataWritten = bDataWritten;
    if (z.truncate_data_blocks(dwFirstNewBlock_p)) z.m_dwTornRest = dwTornRest;
  }
};

// Packs the frames into new blocks at the end of the file. Nothing of a
// failed append stays: neither its whole blocks nor the part of a block
// that a full disk let through.
void append_new_frames(CZundss& z, const BYTE* pbyBuffer_p, DWORD ffdBufferSize_p, DWORD dwFirstNewBlock_p) {
  try {
    z.append_data_to_file(pbyBuffer_p, ffdBufferSize_p);
  } catch (FFD_ERROR) {
    z.truncate_data_blocks(dwFirstNewBlock_p);
    throw;
  }
  make_write_block_fresh(z);
  z.m_dwTornRest = 0;  // the first new block took it
}

// The record of the new frames, once they are in the file.
DIR_ENTRY new_piece_record(const CZundss& z, const WritePlan& plan_p) {
  // The last block with a frame of its own: the last block appended, or the
  // one before when that holds only the tail of a parted frame.
  DWORD dwEndBlock = z.m_dwNrOfDataBlocks - 1;
  if (z.m_pDataBlockHeaders[dwEndBlock].byFrameCount == 0 && dwEndBlock > plan_p.dwFirstNewBlock) --dwEndBlock;
  DIR_ENTRY dirEntryNew;
  dirEntryNew.Status = DIR_ENTRY_USED;
  dirEntryNew.msStartPos = plan_p.msFirstNew;
  dirEntryNew.StartBlock = plan_p.dwFirstNewBlock;
  dirEntryNew.StartFrameBlock = static_cast<BYTE>(plan_p.dwFramesInWriteBlock);
  dirEntryNew.msEndPos = plan_p.msFirstNew + (plan_p.dwSlots - 1) * z.m_msGranularity;
  dirEntryNew.EndBlock = dwEndBlock;
  dirEntryNew.EndFrameBlock = static_cast<BYTE>(z.m_pDataBlockHeaders[dwEndBlock].byFrameCount - 1);
  return dirEntryNew;
}

// Puts the new record where the plan says; nullptr when it could not be put.
DIR_ENTRY* place_record(CZundss& z, const WritePlan& plan_p, const DIR_ENTRY& dirEntryNew_p) {
  if (z.m_msCurrentPos == 0) {
    LOG_INFO("Current position is at filebegin (m_msCurrentPos == 0)");
    if (plan_p.placement == Placement::kReplaceFirst) {
      LOG_INFO("Update only very first entry with endpos of new entry");
      std::memcpy(z.m_pDirHeader, &dirEntryNew_p, sizeof dirEntryNew_p);
      return z.m_pDirHeader;
    }
    LOG_INFO("Insert new entry at beginning of the file");
    return z.insert_dir_entry(&dirEntryNew_p, z.m_pDirHeader, FALSE);
  }
  LOG_INFO("Current Postion is not at file begin (m_ffdCurrentPos != 0)");
  DIR_ENTRY* const pHolder = plan_p.pHolder;
  if (plan_p.placement == Placement::kSplitAndInsert) {
    LOG_INFO("-Split block and insert new entry between.");
    if (z.split_dir_entry(pHolder, z.m_msCurrentPos - plan_p.msHolderStart) == nullptr) return nullptr;
    return z.insert_dir_entry(&dirEntryNew_p, pHolder, 1);
  }
  LOG_INFO("-Current position is on block border.");
  if (plan_p.placement == Placement::kExtend) {
    LOG_INFO("-Update only endpos of old entry with that one of the new entry.");
    pHolder->msEndPos = dirEntryNew_p.msEndPos;
    pHolder->EndBlock = dirEntryNew_p.EndBlock;
    pHolder->EndFrameBlock = dirEntryNew_p.EndFrameBlock;
    return pHolder;
  }
  LOG_INFO("-Insert new entry after old entry.");
  return z.insert_dir_entry(&dirEntryNew_p, pHolder, 1);
}

// The delete half of an overwrite, then the flush of the list.
FFD_ERROR store_edit(CZundss& z, DWORD ffdMethod_p, DWORD ffdBufferSize_p) {
  if (ffdMethod_p == FFD_METHOD_OVERWRITE) {
    const FFD_ERROR ffdDeleted = z.delete_data(ffdBufferSize_p, FALSE);
    if (ffdDeleted != FFD_NOERROR) {
      LOG_ERROR(ffdDeleted, "by delete_data(..)");
      return ffdDeleted;
    }
  }
  const FFD_ERROR ffdFlushed = z.flush_dir_file();
  if (ffdFlushed != FFD_NOERROR) LOG_ERROR(ffdFlushed, "by flush_dir_file()");
  return ffdFlushed;
}

}  // namespace

FFD_ERROR CZundss::FFDWriteData(DWORD ffdMethod, DWORD ffdBufferSize, void* lpffdBuffer) {
  LOG_ENTRY("-----CZundss::FFDWriteData(...)");
  LOG_PARAM("ffdMethod", "%lu", ffdMethod);
  LOG_PARAM("ffdBufferSize", "%lu", ffdBufferSize);
  const FFD_ERROR ffdRefused = refuse_write(*this, ffdBufferSize, lpffdBuffer);
  if (ffdRefused != FFD_NOERROR || ffdBufferSize == 0) return ffdRefused;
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

    WritePlan plan;
    plan_new_frames(*this, ffdBufferSize, &plan);
    FFD_ERROR ffdNotPlaced = choose_placement(*this, &plan);
    if (ffdNotPlaced == FFD_NOERROR) ffdNotPlaced = check_room(*this, ffdMethod, plan);
    if (ffdNotPlaced != FFD_NOERROR) return ffdNotPlaced;

    const StateBeforeWrite before(*this);
    append_new_frames(*this, static_cast<const BYTE*>(lpffdBuffer), ffdBufferSize, plan.dwFirstNewBlock);
    const DIR_ENTRY dirEntryNew = new_piece_record(*this, plan);
    if (place_record(*this, plan, dirEntryNew) == nullptr) {
      throw FFD_INTERNAL_ERROR;  // room was counted above; cannot happen
    }
    m_msCurrentPos += plan.dwSlots * m_msGranularity;
    m_msFilePointerPos = m_msCurrentPos;
    recount_length();
    m_bModified = TRUE;
    m_bDataWritten = TRUE;

    const FFD_ERROR ffdNotStored = store_edit(*this, ffdMethod, ffdBufferSize);
    if (ffdNotStored != FFD_NOERROR) {
      before.put_back(*this, plan.dwFirstNewBlock);
      throw ffdNotStored;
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
