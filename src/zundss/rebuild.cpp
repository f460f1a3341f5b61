// The rebuild at close: the live pieces copied in list order into a recovery
// file beside the dictation, which then replaces it. The copy itself,
// reorganize_dss_file, also serves Save As.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "block_header.h"
#include "close_retry.h"
#include "crypt_datablock.h"
#include "file_io.h"
#include "frame_size.h"
#include "piece_list.h"
#include "sound_formats.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

// The copy's buffers come from the process heap, as the engine's other
// buffers do (and so a test can fail the allocation).
struct FreeDeleter {
  void operator()(BYTE* p) const { HeapFree(GetProcessHeap(), 0, p); }
};
using HeapBytes = std::unique_ptr<BYTE, FreeDeleter>;
BYTE* heap_bytes(DWORD dwBytes_p) { return static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, dwBytes_p)); }

// Reads n bytes. The end of the file is no failure: the bytes that are not
// there are written as zeros.
void read_bytes(HANDLE hFile_p, BYTE* pbyBuffer_p, DWORD dwBytes_p, bool bLogHere_p) {
  DWORD dwRead = 0;
  const DWORD dwError = ZUNDSS_read_file(hFile_p, pbyBuffer_p, dwBytes_p, &dwRead);
  if (dwError != 0) {
    if (bLogHere_p) LOG_ERROR(dwError, "by ZUNDSS_read_file() -> FFD_FILE_IO_ERROR");
    throw FFD_FILE_IO_ERROR;
  }
  if (dwRead < dwBytes_p) std::memset(pbyBuffer_p + dwRead, 0, dwBytes_p - dwRead);
}

void write_bytes(HANDLE hFile_p, const BYTE* pbyBuffer_p, DWORD dwBytes_p, bool bLogHere_p) {
  DWORD dwWritten = 0;
  DWORD dwError = ZUNDSS_write_file(hFile_p, pbyBuffer_p, dwBytes_p, &dwWritten);
  // A short write is a full disk.
  if (dwError == 0 && dwWritten != dwBytes_p) dwError = ERROR_DISK_FULL;
  if (dwError != 0) {
    if (bLogHere_p) LOG_ERROR(dwError, "by ZUNDSS_write_file() -> FFD_FILE_IO_ERROR");
    throw FFD_FILE_IO_ERROR;
  }
}

// What the copy writes into its target. Untraced, the bytes are gathered
// into runs of up to kGatherBytes and each run goes to the file in one
// WriteFile: a few large writes cost the file system far less than a few
// per piece. Traced, every write is made (and logged) as it comes.
class CopyTarget {
 public:
  static constexpr DWORD kGatherBytes = 1u << 20;

  CopyTarget(HANDLE hTarget_p, bool bGather_p) : m_hTarget(hTarget_p) {
    if (bGather_p) {
      m_buffer.reset(heap_bytes(kGatherBytes));
      if (m_buffer == nullptr) {
        ZUNDSS_LOG_AND_THROW(FFD_ERROR_OUTOFMEMORY, 0, "by malloc(kGatherBytes) -> FFD_ERROR_OUTOFMEMORY");
      }
    }
  }

  // Room for n bytes behind the gathered ones, the run written first when
  // they do not fit; NULL when nothing is gathered or n is more than a run.
  BYTE* room(DWORD dwBytes_p) {
    if (m_buffer == nullptr || dwBytes_p > kGatherBytes) return nullptr;
    if (kGatherBytes - m_dwUsed < dwBytes_p) flush();
    return m_buffer.get() + m_dwUsed;
  }
  // The n bytes put into room() belong to the copy now.
  void take(DWORD dwBytes_p) { m_dwUsed += dwBytes_p; }

  void write(const BYTE* pbyBytes_p, DWORD dwBytes_p) {
    BYTE* pbyRoom = room(dwBytes_p);
    if (pbyRoom == nullptr) {
      flush();
      write_bytes(m_hTarget, pbyBytes_p, dwBytes_p, true);
      return;
    }
    std::memcpy(pbyRoom, pbyBytes_p, dwBytes_p);
    take(dwBytes_p);
  }

  void flush() {
    if (m_dwUsed == 0) return;
    const DWORD dwBytes = m_dwUsed;
    m_dwUsed = 0;
    write_bytes(m_hTarget, m_buffer.get(), dwBytes, true);
  }

 private:
  HANDLE m_hTarget;
  HeapBytes m_buffer;
  DWORD m_dwUsed = 0;
};

// Bytes that the first s frames of a block (working order) take from its
// first-frame offset on.
DWORD bytes_of_first_frames(const CZundss& z, const BYTE* pbyBlock_p, DWORD s) {
  const BYTE byId = ZUNDSS_block_compression_id(pbyBlock_p);
  const ZUNDSS_SOUND_FORMAT* format = ZUNDSS_sound_format(byId);
  // No frames of this id can be read at all; the frame length of the rate.
  if (format == nullptr) return s * ZUNDSS_sound_format_for_rate(z.m_ffdSampinfo.dwSamplesPerSec).dwFrameLength;
  if (!ZUNDSS_frames_tell_their_size(byId)) return s * format->dwFrameLength;
  // Frames of ids 1 and 3 come in two sizes, told by their own bytes, which
  // an encrypted file holds enciphered.
  BYTE byClear[DSS_BLOCK_SIZE];
  std::memcpy(byClear, pbyBlock_p, sizeof byClear);
  if (z.m_bEncrypted) {
    DWORD dwKeyBytes = 0;
    const BYTE* pbyKey = z.cipher_key(&dwKeyBytes);
    if (!z.m_bPasswordValid || pbyKey == nullptr || !crypt_datablock(dwKeyBytes, pbyKey, byClear, 0)) {
      LOG_WARNING("frame sizes unknown without the password, front cut by the longer frame size");
      return s * format->dwFrameLength;
    }
  }
  const DWORD dwFirst = ZUNDSS_first_frame_offset(byClear);
  DWORD dwPos = dwFirst;
  for (DWORD k = 0; k < s && dwPos + 1 < DSS_BLOCK_SIZE; ++k) {
    DWORD dwSize = 0;
    ZUNDSS_get_size_of_frame(byClear + dwPos, byId, &dwSize);
    dwPos += dwSize;
  }
  return dwPos - dwFirst;
}

// The block in the work area (stored order) gets the header of its place in
// the copy. dwFrontFrames_p > 0: the piece starts with that frame (front
// cut); nEndCount_p >= 0: the block counts that many frames, the last of
// them the piece's last (end cut); bTailOnly_p: the block carries only the
// rest of the piece's last frame.
void cut_block(CZundss& z, DWORD dwFrontFrames_p, int nEndCount_p, bool bTailOnly_p) {
  z.swap_bytes_in_datablock();
  BYTE* pbyBlock = z.m_pDssDataBlock;
  if (bTailOnly_p) ZUNDSS_set_frame_count(pbyBlock, 0);
  if (nEndCount_p >= 0) ZUNDSS_set_frame_count(pbyBlock, static_cast<BYTE>(nEndCount_p));
  if (dwFrontFrames_p > 0) {
    const DWORD dwOffset = ZUNDSS_first_frame_offset(pbyBlock) + bytes_of_first_frames(z, pbyBlock, dwFrontFrames_p);
    // The frames before stay in the block, where a reader takes them for
    // the rest of a frame before.
    ZUNDSS_set_first_frame_offset(pbyBlock, dwOffset);
    const BYTE byCount = ZUNDSS_frame_count(pbyBlock);
    ZUNDSS_set_frame_count(pbyBlock, byCount > dwFrontFrames_p ? static_cast<BYTE>(byCount - dwFrontFrames_p) : 0);
  }
  z.swap_bytes_in_datablock();
}

bool holds_no_frame(const DIR_ENTRY& e) {
  if (!ZUNDSS_is_live(e)) return true;
  if (e.EndBlock < e.StartBlock) return true;
  return e.EndBlock == e.StartBlock && e.EndFrameBlock < e.StartFrameBlock;
}

// Data blocks in the file from block 0 on; a short last block counts.
DWORD blocks_in_file(const CZundss& z) {
  const DWORD dwSize = GetFileSize(z.m_hFile, nullptr);
  if (dwSize == INVALID_FILE_SIZE) {
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(), "GetLastError() after GetFileSize()");
  }
  if (dwSize <= z.m_dwFirstDataBlockOffset) return 0;
  return static_cast<DWORD>((static_cast<uint64_t>(dwSize) - z.m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE - 1) /
                            DSS_BLOCK_SIZE);
}

// Where a piece's frames lie: block and index of its first and last frame.
struct PIECE_FRAMES {
  DWORD dwStartBlock, dwStartFrame, dwEndBlock, dwEndFrame;
};

// The block (with frames) that holds frame number dwFrame_p of the file's
// frame order.
DWORD block_of_frame(const CZundss& z, DWORD dwFrame_p) {
  const DWORD* pdwSums = z.m_pdwFramesBefore;
  DWORD dwLow = 0;
  DWORD dwHigh = z.m_dwNrOfDataBlocks;  // pdwSums[dwHigh] > dwFrame_p
  while (dwHigh - dwLow > 1) {
    const DWORD dwMid = dwLow + (dwHigh - dwLow) / 2;
    if (pdwSums[dwMid] <= dwFrame_p) {
      dwLow = dwMid;
    } else {
      dwHigh = dwMid;
    }
  }
  return dwLow;
}

// The frames that a read delivers of the piece, as the reader walks it: from
// frame StartFrameBlock of StartBlock (past that block's frames, the first
// frame after it), as many frames as msStartPos to msEndPos count, and no
// further than frame EndFrameBlock of EndBlock (past that block's frames,
// its last one). A repaired record whose EndBlock was moved on while its
// msEndPos stayed so brings no frame that the host was never given. False
// when the piece delivers nothing.
bool piece_frames(const CZundss& z, const DIR_ENTRY& e, PIECE_FRAMES* pPiece_p) {
  const DWORD dwBlocks = z.m_dwNrOfDataBlocks;
  if (dwBlocks == 0 || e.StartBlock >= dwBlocks || z.m_msGranularity == 0) return false;
  const DWORD* pdwSums = z.m_pdwFramesBefore;
  auto frames_in = [&](DWORD b) { return pdwSums[b + 1] - pdwSums[b]; };
  const uint64_t qwAll = pdwSums[dwBlocks];
  const uint64_t qwFirst = pdwSums[e.StartBlock] + std::min<uint64_t>(e.StartFrameBlock, frames_in(e.StartBlock));
  const DWORD dwCount = ZUNDSS_piece_length(e, z.m_msGranularity) / z.m_msGranularity;
  if (dwCount == 0 || qwFirst >= qwAll) return false;
  uint64_t qwLast = qwFirst + dwCount - 1;
  if (e.EndBlock < dwBlocks) {
    const DWORD dwInEnd = std::min<DWORD>(static_cast<DWORD>(e.EndFrameBlock) + 1, frames_in(e.EndBlock));
    const uint64_t qwEndOfRecord = static_cast<uint64_t>(pdwSums[e.EndBlock]) + dwInEnd;  // one past
    if (qwEndOfRecord <= qwFirst) return false;
    qwLast = std::min(qwLast, qwEndOfRecord - 1);
  }
  qwLast = std::min(qwLast, qwAll - 1);
  pPiece_p->dwStartBlock = block_of_frame(z, static_cast<DWORD>(qwFirst));
  pPiece_p->dwStartFrame = static_cast<DWORD>(qwFirst) - pdwSums[pPiece_p->dwStartBlock];
  pPiece_p->dwEndBlock = block_of_frame(z, static_cast<DWORD>(qwLast));
  pPiece_p->dwEndFrame = static_cast<DWORD>(qwLast) - pdwSums[pPiece_p->dwEndBlock];
  return true;
}

}  // namespace

FFD_ERROR CZundss::rebuild_and_close_dss_file() {
  LOG_ENTRY("-----CZundss::rebuild_and_close_wav_file()");
  // The steps are ordered so that a crash at any of them leaves a dictation
  // that the next open takes up with its sound unchanged:
  // - until the copy is on the disk and the .DIR is gone, the dictation and
  //   its .DIR are the sound, and a recovery file beside them is unfinished
  //   (the next open removes it);
  // - the deletion of the .DIR commits the copy: a recovery file beside a
  //   dictation without a .DIR is complete, and the next open puts it in
  //   the dictation's place (take_up_recovery_file);
  // - the copy replaces the dictation in one rename.
  // No stale list can be taken up over the compacted file, since the .DIR
  // is gone before the copy takes the dictation's name.
  HANDLE hFileNew = nullptr;
  char szTempFilePath[MAX_PATH] = {};
  bool bCommitted = false;
  try {
    // Name: the dictation's full path, "_", a new UUID and ".recovery".
    UUID uuid;
    RPC_CSTR pszUuid = nullptr;
    RPC_STATUS status = UuidCreate(&uuid);
    if (status == RPC_S_OK) status = UuidToStringA(&uuid, &pszUuid);
    if (status != RPC_S_OK || pszUuid == nullptr) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, static_cast<DWORD>(status),
                           "no UUID for the recovery file -> FFD_FILE_IO_ERROR");
    }
    const int nLength = snprintf(szTempFilePath, sizeof szTempFilePath, "%s_%s.recovery", m_szFullFilePath,
                                 reinterpret_cast<const char*>(pszUuid));
    RpcStringFreeA(&pszUuid);
    // The open refuses writing to a path longer than 213 characters, so the
    // name always fits; kept as a guard.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof szTempFilePath) {
      szTempFilePath[0] = '\0';
      ZUNDSS_FAIL(FFD_FILE_IO_ERROR, "recovery file name longer than 259 characters -> FFD_FILE_IO_ERROR");
    }
    LOG_VALUE("szTempFilePath", "%s", szTempFilePath);

    // The copy holds the sound from its first write and becomes the
    // dictation: it has the dictation's attributes (its permission bits)
    // from its creation on.
    DWORD dwError = 0;
    hFileNew =
        ZUNDSS_open_file(szTempFilePath, &dwError, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, m_hFile);
    if (hFileNew == nullptr) {
      szTempFilePath[0] = '\0';  // not ours to remove
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "recovery file create failed in rebuild_and_close_dss_file");
    }

    reorganize_dss_file(hFileNew);

    // The copy is on the disk before anything of the dictation goes.
    if (!FlushFileBuffers(hFileNew)) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(),
                           "GetLastError() after FlushFileBuffers(hFileNew) -> FFD_FILE_IO_ERROR");
    }
    dwError = ZUNDSS_close_file(m_hFile);
    if (dwError != 0) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "by ZUNDSS_close_file(m_hFile) -> FFD_FILE_IO_ERROR");
    }
    dwError = ZUNDSS_close_file(hFileNew);
    if (dwError != 0) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError, "by ZUNDSS_close_file(hFileNew) -> FFD_FILE_IO_ERROR");
    }

    // The commit. A .DIR that is gone already is what this step makes.
    close_dir_memory_mapping();
    const bool bDirDeleted = ZUNDSS_retry([this] {
      LOG_VALUE("deleting file", "%s", m_szDirFilePath);
      if (DeleteFileA(m_szDirFilePath)) return true;
      const DWORD dwDeleteError = GetLastError();
      if (dwDeleteError == ERROR_FILE_NOT_FOUND) return true;
      LOG_ERROR(dwDeleteError, "delete original DIR file try failed in rebuild_and_close_dss_file");
      return false;
    });
    if (!bDirDeleted) {
      LOG_WARNING("delete original DIR failed in rebuild_and_close_dss_file");
      throw FFD_FILE_IO_ERROR;
    }
    bCommitted = true;

    // One step: at every moment the name holds the old dictation or the copy.
    const bool bRenamed = ZUNDSS_retry([&] {
      if (MoveFileExA(szTempFilePath, m_szFullFilePath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
      }
      LOG_ERROR(GetLastError(), "rename file try failed in rebuild_and_close_dss_file");
      return false;
    });
    if (!bRenamed) {
      // The complete copy stays; the next open puts it in place.
      LOG_WARNING("rename file failed in rebuild_and_close_dss_file");
      throw FFD_FILE_IO_ERROR;
    }
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    if (hFileNew != nullptr) ZUNDSS_close_file(hFileNew);
    // Before the commit the dictation and its .DIR are the sound: the copy
    // is removed (were that to fail, the next open would remove it).
    if (!bCommitted && szTempFilePath[0] != '\0' && !DeleteFileA(szTempFilePath)) {
      LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(szTempFilePath)");
    }
    LOG_ERROR(ffdError, "catched in rebuild_file()");
    return ffdError;
  }
}

void CZundss::reorganize_dss_file(HANDLE hFileNew_p) {
  LOG_ENTRY("-----CZundss::reorganize_dss_file(.)");
  LOG_PARAM("hFileNew_p", "%p", hFileNew_p);
  if (m_pDirHeader == nullptr || m_pDssFileHeader == nullptr || m_pDssDataBlock == nullptr) {
    ZUNDSS_FAIL(FFD_FILE_IO_ERROR, "no piece list to copy -> FFD_FILE_IO_ERROR");
  }
  if (ZUNDSS_set_position_file(m_hFile, 0, FILE_BEGIN) != 0) throw FFD_FILE_IO_ERROR;
  if (ZUNDSS_set_position_file(hFileNew_p, 0, FILE_BEGIN) != 0) throw FFD_FILE_IO_ERROR;

  // The header blocks byte for byte as they are in the file now.
  const DWORD dwHeaderBytes = static_cast<DWORD>(header1()->byNrOfHeaders) * DSS_BLOCK_SIZE;
  if (dwHeaderBytes > 0) {
    HeapBytes headers(heap_bytes(dwHeaderBytes));
    if (headers == nullptr) {
      ZUNDSS_LOG_AND_THROW(FFD_ERROR_OUTOFMEMORY, 0, "by malloc(dwHeaderBytes) -> FFD_ERROR_OUTOFMEMORY");
    }
    read_bytes(m_hFile, headers.get(), dwHeaderBytes, false);
    write_bytes(hFileNew_p, headers.get(), dwHeaderBytes, false);
  }

  // The copy holds what a read delivers: for each live piece, the frames
  // from its first one, as many as its length counts and no further than
  // its last one, found in the block table as the reader finds them.
  const DWORD dwBlocksInFile = blocks_in_file(*this);
  CopyTarget target(hFileNew_p, !ZUNDSS_LOG_ON());
  const DWORD dwRecords = list_is_empty() ? 0 : ZUNDSS_record_count(m_pDirHeader, dir_capacity());
  for (DWORD i = 0; i < dwRecords; ++i) {
    const DIR_ENTRY e = m_pDirHeader[i];
    PIECE_FRAMES piece;
    if (holds_no_frame(e) || !piece_frames(*this, e, &piece)) continue;
    const DWORD dwEndBlock = piece.dwEndBlock;
    const int nEndFrame = static_cast<int>(piece.dwEndFrame);

    const DWORD dwStartBlock = piece.dwStartBlock;
    LOG_VALUE("pDirEntry->StartBlock", "%lu", dwStartBlock);
    const DWORD lWantedPos = m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * dwStartBlock;
    LOG_VALUE("lWantedPos", "%ld", static_cast<int32_t>(lWantedPos));
    const DWORD dwError = ZUNDSS_set_position_file(m_hFile, lWantedPos, FILE_BEGIN);
    if (dwError != 0) {
      ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError,
                           "by ZUNDSS_set_position_file() to lWantedPos -> FFD_FILE_IO_ERROR");
    }

    DWORD dwFrontFrames = piece.dwStartFrame;
    const DWORD lBytesToTransfer = DSS_BLOCK_SIZE * (dwEndBlock - dwStartBlock);
    BYTE* pbyRoom = dwEndBlock > dwStartBlock ? target.room(lBytesToTransfer) : nullptr;
    if (pbyRoom != nullptr) {
      // All blocks but the last read straight into the gathered run.
      read_bytes(m_hFile, pbyRoom, lBytesToTransfer, true);
      if (dwFrontFrames > 0) {
        std::memcpy(m_pDssDataBlock, pbyRoom, DSS_BLOCK_SIZE);
        cut_block(*this, dwFrontFrames, -1, false);
        std::memcpy(pbyRoom, m_pDssDataBlock, DSS_BLOCK_SIZE);
        dwFrontFrames = 0;
      }
      target.take(lBytesToTransfer);
    } else if (dwEndBlock > dwStartBlock) {
      // All blocks but the last in one read and one write.
      LOG_VALUE("lBytesToTransfer", "%ld", static_cast<int32_t>(lBytesToTransfer));
      HeapBytes blocks(heap_bytes(lBytesToTransfer));
      if (blocks == nullptr) {
        ZUNDSS_LOG_AND_THROW(FFD_ERROR_OUTOFMEMORY, 0, "by malloc(lBytesToTransfer) -> FFD_ERROR_OUTOFMEMORY");
      }
      read_bytes(m_hFile, blocks.get(), lBytesToTransfer, true);
      if (dwFrontFrames > 0) {
        std::memcpy(m_pDssDataBlock, blocks.get(), DSS_BLOCK_SIZE);
        cut_block(*this, dwFrontFrames, -1, false);
        std::memcpy(blocks.get(), m_pDssDataBlock, DSS_BLOCK_SIZE);
        dwFrontFrames = 0;
      }
      target.write(blocks.get(), lBytesToTransfer);
    }

    // The last block (or the only one) through the work area.
    read_bytes(m_hFile, m_pDssDataBlock, DSS_BLOCK_SIZE, true);
    swap_bytes_in_datablock();
    const BYTE byFramesInEndBlock = ZUNDSS_checked_frame_count(m_pDssDataBlock);
    swap_bytes_in_datablock();
    // A record may end past the frames of its block (at frame 0 of a block
    // that holds only the rest of a parted frame, say). The reader stops at
    // the block's last frame; counted beyond it, the copy would make frames
    // of bytes that hold none, or a count that fails the block check.
    const int nEndCount = std::min<int>(nEndFrame + 1, byFramesInEndBlock);
    cut_block(*this, dwFrontFrames, nEndCount, false);
    target.write(m_pDssDataBlock, DSS_BLOCK_SIZE);

    // A last frame that runs on into the next block needs that block's
    // first bytes: the block follows, counting no frame of its own.
    const bool bLastOfBlock = byFramesInEndBlock > 0 && nEndFrame + 1 >= byFramesInEndBlock;
    if (bLastOfBlock && dwEndBlock + 1 < dwBlocksInFile) {
      read_bytes(m_hFile, m_pDssDataBlock, DSS_BLOCK_SIZE, true);
      swap_bytes_in_datablock();
      const bool bStartsWithRest = ZUNDSS_first_frame_offset(m_pDssDataBlock) > 6;
      swap_bytes_in_datablock();
      if (bStartsWithRest) {
        cut_block(*this, 0, -1, true);
        target.write(m_pDssDataBlock, DSS_BLOCK_SIZE);
      }
    }
  }
  target.flush();
}
