// Frame delivery: copies the frames of the live pieces, from the reader's
// position on, into the host's slots, one frame per slot.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "block_header.h"
#include "file_io.h"
#include "frame_size.h"
#include "piece_list.h"
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR ZUNDSS_transfer_to_buffer(const BYTE* pbyFrame_p, BYTE byCompressionId_p, BYTE* pbyDestBuffer,
                                    DWORD dwBufferSize_p, DWORD* pdwFrameSize_p) {
  LOG_ENTRY("-----ZUNDSS_transfer_to_buffer(..)");
  LOG_PARAM("pbyFrame_p", "%p", static_cast<const void*>(pbyFrame_p));
  LOG_PARAM("byCompressionId_p", "%u", static_cast<DWORD>(byCompressionId_p));
  LOG_PARAM("pbyDestBuffer", "%p", static_cast<void*>(pbyDestBuffer));
  LOG_PARAM("dwBufferSize_p", "%lu", dwBufferSize_p);
  LOG_PARAM("pdwFrameSize_p", "%p", static_cast<void*>(pdwFrameSize_p));
  std::memset(pbyDestBuffer, 0, dwBufferSize_p);
  const FFD_ERROR ffdError = ZUNDSS_get_size_of_frame(pbyFrame_p, byCompressionId_p, pdwFrameSize_p);
  LOG_VALUE("*pdwFrameSize_p", "%lu", *pdwFrameSize_p);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by ZUNDSS_get_size_of_frame(...)");
    return ffdError;
  }
  if (*pdwFrameSize_p > dwBufferSize_p) {
    LOG_ERROR(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, frame larger than the slot");
    return FFD_INVALID_FORMAT;
  }
  std::memcpy(pbyDestBuffer, pbyFrame_p, *pdwFrameSize_p);
  if (ZUNDSS_frames_tell_their_size(byCompressionId_p)) pbyDestBuffer[dwBufferSize_p - 1] = 1;
  return FFD_NOERROR;
}

BOOL CZundss::get_last_parted_frame(const BYTE* pbyFrame_p, BYTE* pbyDestBuffer_p, DWORD dwBufferSize_p,
                                    DWORD* pdwFrameSize_p, FFD_ERROR* pffdRetCode_p) {
  LOG_ENTRY("-----CZundss::get_last_parted_frame(...)");
  LOG_PARAM("pbyFrame_p", "%p", static_cast<const void*>(pbyFrame_p));
  LOG_PARAM("dwBufferSize_p", "%lu", dwBufferSize_p);
  *pffdRetCode_p = FFD_NOERROR;
  try {
    if (pbyFrame_p < m_pDssDataBlock || pbyFrame_p >= m_pDssDataBlock + DSS_BLOCK_SIZE) {
      ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, frame starts outside the data block");
    }
    const DWORD dwRest = static_cast<DWORD>(m_pDssDataBlock + DSS_BLOCK_SIZE - pbyFrame_p);
    const BYTE byCompressionId = ZUNDSS_block_compression_id(m_pDssDataBlock);

    auto frame_size = [&](const BYTE* pbyFrame) {
      DWORD dwSize = 0;
      const FFD_ERROR ffdError = ZUNDSS_get_size_of_frame(pbyFrame, byCompressionId, &dwSize);
      if (ffdError != FFD_NOERROR) {
        ZUNDSS_FAIL(ffdError, "by ZUNDSS_get_size_of_frame(...)");
      }
      if (dwSize > dwBufferSize_p) {
        ZUNDSS_FAIL(FFD_INVALID_FORMAT,
                    "FFD_INVALID_FORMAT, last frame buffer too small; dwBufferSize_p < dwFrameSize");
      }
      return dwSize;
    };

    // An id 3 frame tells its size in its second byte; one that starts at
    // byte 511 has that byte in the next block, so it is sized once joined.
    const bool bSizeInBlock = ZUNDSS_size_byte(byCompressionId) < dwRest;
    DWORD dwSize = 0;
    if (bSizeInBlock) {
      dwSize = frame_size(pbyFrame_p);
      *pdwFrameSize_p = dwSize;
      if (dwSize <= dwRest) return FALSE;
    } else if (dwBufferSize_p < 2) {
      ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, last frame buffer too small; dwBufferSize_p < dwFrameSize");
    }

    std::memcpy(pbyDestBuffer_p, pbyFrame_p, dwRest);
    if (read_next_datablock() != 0) {
      ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, Eof on reading rest of a frame");
    }
    if (!bSizeInBlock) {
      pbyDestBuffer_p[1] = m_pDssDataBlock[6];
      dwSize = frame_size(pbyDestBuffer_p);
      *pdwFrameSize_p = dwSize;
    }
    const DWORD dwTail = dwSize - dwRest;
    if (m_byFramesInBlock != 0 && static_cast<int>(m_wFirstFrameOffset) - 6 != static_cast<int>(dwTail)) {
      LOG_ERROR(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, Second Part of Frame not matches.");
    }
    std::memcpy(pbyDestBuffer_p + dwRest, m_pDssDataBlock + 6, dwTail);
    // The next block with frames becomes the current one; the end of the
    // data ends the search.
    while (m_byFramesInBlock == 0) {
      if (read_next_datablock() != 0) break;
    }
    return TRUE;
  } catch (FFD_ERROR ffdError) {
    LOG_ERROR(ffdError, "catched in get_last_parted_frame()");
    *pffdRetCode_p = ffdError;
    return FALSE;
  }
}

namespace {

// One delivery: the frame pointer into the current block (as an offset, so
// that it is never formed outside the block) and the next slot.
class Delivery {
 public:
  Delivery(CZundss& z, BYTE* pbySlots, FFD_MILLISECONDS msToRead, BYTE* pbyScratch)
      : z_(z), slot_(pbySlots), msLeft_(msToRead), scratch_(pbyScratch) {}

  // From where positioning left the reader.
  void run() {
    frame_offset_ = z_.m_wFirstFrameOffset;
    step_over(z_.m_wFrameIndex);

    // The piece that holds the position, as positioning found it just now
    // (untraced), or looked up again.
    FFD_MILLISECONDS msEntryStart = 0;
    DIR_ENTRY* pFirst = nullptr;
    const CZundss::FoundPiece found = z_.m_PositionPiece;
    z_.m_PositionPiece.bValid = FALSE;
    if (found.bValid && found.msPos == z_.m_msCurrentPos && !ZUNDSS_LOG_ON()) {
      pFirst = z_.m_pDirHeader + found.dwEntry;
      msEntryStart = found.msEntryStart;
    } else {
      pFirst = z_.get_dir_entry(z_.m_msCurrentPos, &msEntryStart);
    }
    if (pFirst == nullptr) {
      ZUNDSS_FAIL(FFD_INTERNAL_ERROR, "Directory entry with dwStartPosBytes not found. -> FFD_INTERNAL_ERROR");
    }
    const FFD_MILLISECONDS msLength = ZUNDSS_piece_length(*pFirst, z_.m_msGranularity);
    deliver_from(static_cast<DWORD>(pFirst - z_.m_pDirHeader), msEntryStart,
                 (msEntryStart + msLength - z_.m_msCurrentPos) / z_.m_msGranularity);
  }

  // From where the last read left it: the frame, the piece and the frames
  // left in it that run() would find (resumes_read(), read_untraced.cpp). Taken from
  // the cursor before the delivery sets it anew.
  void resume(const CZundss::ReadCursor& cursor) {
    z_.m_wFrameIndex = cursor.wFrameIndex;
    frame_offset_ = cursor.dwFrameOffset;
    const DWORD dwEntry = cursor.dwEntry;
    const FFD_MILLISECONDS msEntryStart = cursor.msEntryStart;
    deliver_from(dwEntry, msEntryStart, cursor.dwFramesLeft);
  }

 private:
  // The first piece from the reader on, with dwFramesLeft frames left on
  // the time line; then the live pieces after it, each from its start.
  void deliver_from(DWORD dwFirst, FFD_MILLISECONDS msEntryStart, DWORD dwFramesLeft) {
    deliver_piece(z_.m_pDirHeader[dwFirst], &dwFramesLeft);
    if (!more()) {
      keep_cursor(dwFirst, msEntryStart, dwFramesLeft);
      return;
    }
    const DWORD dwCapacity = z_.dir_capacity();
    for (DWORD i = dwFirst + 1; i < dwCapacity && more(); ++i) {
      const DIR_ENTRY& entry = z_.m_pDirHeader[i];
      if (entry.Status == 0) break;
      if (!ZUNDSS_is_live(entry)) continue;
      DWORD dwFrames = ZUNDSS_piece_length(entry, z_.m_msGranularity) / z_.m_msGranularity;
      start_piece(entry);
      deliver_piece(entry, &dwFrames);
    }
  }

  // The read ended inside its first piece with every slot filled: where the
  // next frame lies, for a read that goes on from here. The position behind
  // the read is set by the read once it has succeeded.
  void keep_cursor(DWORD dwEntry, FFD_MILLISECONDS msEntryStart, DWORD dwFramesLeft) {
    if (msLeft_ != 0 || !z_.m_bReaderOnBlock) return;
    CZundss::ReadCursor& cursor = z_.m_ReadCursor;
    if (last_joined_) {
      // After a joined frame the block that holds the next frame is current
      // already; its first frame is the next one.
      if (z_.m_byFramesInBlock == 0) return;
      cursor.wFrameIndex = 0;
      cursor.dwFrameOffset = z_.m_wFirstFrameOffset;
    } else {
      cursor.wFrameIndex = z_.m_wFrameIndex;
      cursor.dwFrameOffset = frame_offset_;
    }
    cursor.dwEntry = dwEntry;
    cursor.msEntryStart = msEntryStart;
    cursor.dwFramesLeft = dwFramesLeft;
    cursor.bValid = TRUE;
  }

  bool more() const { return msLeft_ >= z_.m_msGranularity; }

  BYTE* block() const { return z_.m_pDssDataBlock; }
  BYTE compression_id() const { return ZUNDSS_block_compression_id(z_.m_pDssDataBlock); }
  // The block that the frame pointer points into; -1 before block 0.
  int64_t current_block() const { return static_cast<int64_t>(z_.m_dwNextDataBlock) - 1; }

  // Size of the frame at the frame pointer, read only where the block holds
  // the byte that tells it; false when it does not.
  bool size_in_block(DWORD* pdwSize) const {
    const DWORD dwSizeByte = ZUNDSS_size_byte(compression_id());
    if (frame_offset_ + dwSizeByte >= DSS_BLOCK_SIZE) return false;
    *pdwSize = ZUNDSS_frame_size(block() + frame_offset_, compression_id());
    if (*pdwSize != 0) return true;
    // An id without frames: the call logs the refusal.
    const FFD_ERROR ffdError = ZUNDSS_get_size_of_frame(block() + frame_offset_, compression_id(), pdwSize);
    if (ffdError != FFD_NOERROR) ZUNDSS_FAIL(ffdError, "by ZUNDSS_get_size_of_frame(...)");
    return true;
  }

  // Steps the frame pointer over dwCount frames from the current index.
  void step_over(DWORD dwCount) {
    const DWORD dwFrames = z_.m_byFramesInBlock;
    // Frames of one size: the frame pointer moves by count times the size
    // when every frame stepped over starts inside the block, as the loop
    // below would move it; otherwise the loop finds and answers the frame
    // that does not.
    const DWORD dwFixed = ZUNDSS_fixed_frame_size(compression_id());
    if (dwFixed != 0 && dwCount != 0 && frame_offset_ + (dwCount - 1) * dwFixed < DSS_BLOCK_SIZE) {
      frame_offset_ += dwCount * dwFixed;
      return;
    }
    for (DWORD j = 0; j < dwCount; ++j) {
      DWORD dwSize = 0;
      if (!size_in_block(&dwSize)) {
        // The last frame of the block continues in the next one; stepping
        // over it needs no size. A frame beyond it starts outside the block.
        if (j + 1 == dwFrames && frame_offset_ < DSS_BLOCK_SIZE) {
          frame_offset_ = DSS_BLOCK_SIZE;
          continue;
        }
        ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, frame index runs past the data block");
      }
      frame_offset_ += dwSize;
    }
  }

  void read_block() {
    if (z_.read_next_datablock() != 0)
      ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, Eof on reading next datablock");
    check_block();
  }

  void check_block() {
    const FFD_ERROR ffdError = z_.check_compressionId();
    if (ffdError != FFD_NOERROR) ZUNDSS_FAIL(ffdError, "by check_compressionId()");
  }

  void start_piece(const DIR_ENTRY& entry) {
    const DWORD dwStartBlock = entry.StartBlock;
    z_.m_bReaderOnBlock = FALSE;
    if (ZUNDSS_set_position_file(z_.m_hFile, z_.m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * dwStartBlock, FILE_BEGIN) !=
        0) {
      ZUNDSS_FAIL(FFD_FILE_IO_ERROR, "FFD_FILE_IO_ERROR, set position failed");
    }
    z_.m_dwNextDataBlock = dwStartBlock;
    read_block();
    z_.m_wFrameIndex = 0;
    frame_offset_ = z_.m_wFirstFrameOffset;
    step_over(entry.StartFrameBlock);
    z_.m_wFrameIndex = entry.StartFrameBlock;
  }

  // Delivers the piece's frames from the reader on, until its last frame,
  // or until as many frames as it has left on the time line are delivered;
  // *pdwFramesLeft counts them down.
  void deliver_piece(const DIR_ENTRY& entry, DWORD* pdwFramesLeft) {
    DWORD& dwFramesLeft = *pdwFramesLeft;
    const int64_t nEndBlock = entry.EndBlock;
    const DWORD dwEndFrame = entry.EndFrameBlock;
    for (;;) {
      const int64_t nBlock = current_block();
      if (dwFramesLeft == 0 || nBlock > nEndBlock || (nBlock == nEndBlock && z_.m_wFrameIndex > dwEndFrame)) return;

      // Last frame of the piece in this block.
      int64_t nLast = static_cast<int64_t>(z_.m_byFramesInBlock) - 1;
      if (nBlock == nEndBlock && dwEndFrame < nLast) nLast = dwEndFrame;
      bool bJoined = false;
      while (more() && dwFramesLeft > 0 && static_cast<int64_t>(z_.m_wFrameIndex) <= nLast && !bJoined) {
        if (!ZUNDSS_LOG_ON()) {
          // While nothing is traced the whole frames before the piece's last
          // frame in the block go in one loop; that last frame (the block's
          // last, which may continue in the next block, or the piece's end)
          // and any frame the loop does not take go one by one below.
          deliver_whole_frames(static_cast<DWORD>(nLast), &dwFramesLeft);
          if (!more() || dwFramesLeft == 0) break;
        }
        const bool bPieceEnd = nBlock == nEndBlock && z_.m_wFrameIndex == dwEndFrame;
        bJoined = deliver_frame();
        --dwFramesLeft;
        if (bPieceEnd) return;
      }
      if (!more() || dwFramesLeft == 0) return;

      if (bJoined) {
        // The block after the joined frame is current already; after the end
        // of the data it holds no frames and the next read refuses.
        if (z_.m_byFramesInBlock != 0) check_block();
      } else {
        read_block();
      }
      z_.m_wFrameIndex = 0;
      frame_offset_ = z_.m_wFirstFrameOffset;
    }
  }

  // Delivers the frames from the frame pointer up to, not including, frame
  // dwStop of the block, as deliver_frame() would deliver each of them, and
  // stops early at any frame that deliver_frame() would refuse or that the
  // reads left cannot take; deliver_frame() then answers for that frame.
  void deliver_whole_frames(DWORD dwStop, DWORD* pdwFramesLeft) {
    // Ids of one frame size get a loop of their own, with the size a constant.
    switch (compression_id()) {
      case 0:
        return copy_fixed_frames<0>(dwStop, pdwFramesLeft);
      case 4:
        return copy_fixed_frames<4>(dwStop, pdwFramesLeft);
      case 2:
        return copy_fixed_frames<2>(dwStop, pdwFramesLeft);
      case 6:
        return copy_fixed_frames<6>(dwStop, pdwFramesLeft);
      case 1:
      case 3:
        return copy_frames<0, 0>(dwStop, pdwFramesLeft);
      default:
        return;  // no frames: deliver_frame() refuses
    }
  }

  // The frames of an id of one frame size; the slot size a constant too when
  // the file's slot is the id's own.
  template <BYTE kId>
  void copy_fixed_frames(DWORD dwStop, DWORD* pdwFramesLeft) {
    constexpr DWORD kSize = ZUNDSS_fixed_frame_size(kId);
    constexpr DWORD kSlot = ZUNDSS_sound_format(kId)->wBlockAlign;
    static_assert(kSize != 0 && kSize < kSlot, "a frame of the id fits its own slot");
    if (z_.m_ffdSampinfo.wBlockAlign == kSlot) return copy_frames<kSize, kSlot>(dwStop, pdwFramesLeft);
    copy_frames<kSize, 0>(dwStop, pdwFramesLeft);
  }

  // kSize: the size of every frame of the block's id; 0 for the ids whose
  // frames tell their size. kSlot: the slot size when the caller knows it,
  // else 0.
  template <DWORD kSize, DWORD kSlot>
  void copy_frames(DWORD dwStop, DWORD* pdwFramesLeft) {
    const BYTE byId = compression_id();
    const DWORD dwSlot = kSlot != 0 ? kSlot : z_.m_ffdSampinfo.wBlockAlign;
    const FFD_MILLISECONDS msGranularity = z_.m_msGranularity;
    const DWORD dwSizeByte = ZUNDSS_size_byte(byId);
    const bool bMarkLast = ZUNDSS_frames_tell_their_size(byId);
    const BYTE* pbyBlock = block();
    DWORD dwOffset = frame_offset_;
    DWORD dwIndex = z_.m_wFrameIndex;
    DWORD dwFramesLeft = *pdwFramesLeft;
    BYTE* pbySlot = slot_;
    FFD_MILLISECONDS msLeft = msLeft_;
    if (kSize != 0) {
      // The loop below would take every frame while the index is below the
      // stop, frames and milliseconds are left, and the frame ends inside the
      // block: as many as the least of the four allows, counted beforehand.
      DWORD dwCount = 0;
      if (dwIndex < dwStop && kSize <= dwSlot && dwOffset + kSize <= DSS_BLOCK_SIZE) {
        dwCount = std::min(dwStop - dwIndex, dwFramesLeft);
        if (msGranularity != 0) dwCount = std::min(dwCount, msLeft / msGranularity);
        dwCount = std::min(dwCount, (DSS_BLOCK_SIZE - dwOffset) / kSize);
      }
      const BYTE* pbyFrame = pbyBlock + dwOffset;
      for (DWORD k = 0; k < dwCount; ++k) {
        std::memcpy(pbySlot, pbyFrame, kSize);
        std::memset(pbySlot + kSize, 0, dwSlot - kSize);
        pbySlot += dwSlot;
        pbyFrame += kSize;
      }
      dwOffset += dwCount * kSize;
      dwIndex += dwCount;
      dwFramesLeft -= dwCount;
      msLeft -= dwCount * msGranularity;
    }
    while (kSize == 0 && dwIndex < dwStop && dwFramesLeft > 0 && msLeft >= msGranularity &&
           dwOffset + dwSizeByte < DSS_BLOCK_SIZE) {
      const DWORD dwSize = kSize != 0 ? kSize : ZUNDSS_frame_size(pbyBlock + dwOffset, byId);
      if (dwSize > dwSlot || dwOffset + dwSize > DSS_BLOCK_SIZE) break;
      std::memcpy(pbySlot, pbyBlock + dwOffset, dwSize);
      std::memset(pbySlot + dwSize, 0, dwSlot - dwSize);
      if (bMarkLast) pbySlot[dwSlot - 1] = 1;
      pbySlot += dwSlot;
      msLeft -= msGranularity;
      dwOffset += dwSize;
      ++dwIndex;
      --dwFramesLeft;
    }
    if (dwIndex != z_.m_wFrameIndex) last_joined_ = false;
    frame_offset_ = dwOffset;
    z_.m_wFrameIndex = static_cast<WORD>(dwIndex);
    *pdwFramesLeft = dwFramesLeft;
    slot_ = pbySlot;
    msLeft_ = msLeft;
  }

  // Puts the frame at the frame pointer into the next slot; true when it was
  // joined from this block and the next one.
  bool deliver_frame() {
    const BYTE byCompressionId = compression_id();
    const DWORD dwSlot = z_.m_ffdSampinfo.wBlockAlign;
    const BYTE* pbySource = nullptr;
    bool bJoined = false;
    if (z_.m_wFrameIndex + 1u == z_.m_byFramesInBlock) {
      if (frame_offset_ >= DSS_BLOCK_SIZE) {
        ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, frame starts past the data block");
      }
      DWORD dwSize = 0;
      FFD_ERROR ffdError = FFD_NOERROR;
      bJoined = z_.get_last_parted_frame(block() + frame_offset_, scratch_, dwSlot, &dwSize, &ffdError) != FALSE;
      if (ffdError != FFD_NOERROR) ZUNDSS_FAIL(ffdError, "by get_last_parted_frame(...)");
      pbySource = bJoined ? scratch_ : block() + frame_offset_;
    } else {
      // Only the last frame that starts in a block may continue in the next.
      DWORD dwSize = 0;
      if (!size_in_block(&dwSize) || frame_offset_ + dwSize > DSS_BLOCK_SIZE) {
        ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, counted frames run past the data block");
      }
      pbySource = block() + frame_offset_;
    }
    DWORD dwFrameSize = ZUNDSS_frame_size(pbySource, byCompressionId);
    if (!ZUNDSS_LOG_ON() && dwFrameSize != 0 && dwFrameSize <= dwSlot) {
      // What ZUNDSS_transfer_to_buffer() puts into the slot, without the
      // call and its log lines; a frame it refuses goes to it below.
      std::memcpy(slot_, pbySource, dwFrameSize);
      std::memset(slot_ + dwFrameSize, 0, dwSlot - dwFrameSize);
      if (ZUNDSS_frames_tell_their_size(byCompressionId)) slot_[dwSlot - 1] = 1;
    } else {
      const FFD_ERROR ffdError = ZUNDSS_transfer_to_buffer(pbySource, byCompressionId, slot_, dwSlot, &dwFrameSize);
      if (ffdError != FFD_NOERROR) ZUNDSS_FAIL(ffdError, "by ZUNDSS_transfer_to_buffer(...)");
    }
    slot_ += dwSlot;
    msLeft_ -= z_.m_msGranularity;
    frame_offset_ += dwFrameSize;
    ++z_.m_wFrameIndex;
    last_joined_ = bJoined;
    return bJoined;
  }

  CZundss& z_;
  BYTE* slot_;
  FFD_MILLISECONDS msLeft_;
  BYTE* scratch_;
  DWORD frame_offset_ = 0;
  bool last_joined_ = false;  // the last frame delivered was joined from two blocks
};

}  // namespace

namespace {

// The delivery of transfer_from_file_to_buffer() from where positioning left
// the reader, or (pResume_p) from where the last read left it.
FFD_ERROR deliver(CZundss& z, FFD_MILLISECONDS msToRead_p, void* pFfdBuffer_p, const CZundss::ReadCursor* pResume_p) {
  z.m_ReadCursor.bValid = FALSE;
  // Nothing to deliver: done, wherever the reader stands.
  if (msToRead_p < z.m_msGranularity) return FFD_NOERROR;

  // The scratch buffer for joined frames: on the stack for every slot size of
  // the format (at most 57 bytes), from the heap only beyond that.
  const DWORD dwSlot = z.m_ffdSampinfo.wBlockAlign;
  BYTE byScratch[64];
  std::unique_ptr<BYTE[]> pbyHeapScratch;
  BYTE* pbyScratch = byScratch;
  if (dwSlot > sizeof byScratch) {
    pbyHeapScratch.reset(new (std::nothrow) BYTE[dwSlot]);
    if (!pbyHeapScratch) return FFD_ERROR_OUTOFMEMORY;
    pbyScratch = pbyHeapScratch.get();
  }
  try {
    Delivery delivery(z, static_cast<BYTE*>(pFfdBuffer_p), msToRead_p, pbyScratch);
    if (pResume_p != nullptr) {
      delivery.resume(*pResume_p);
    } else {
      delivery.run();
    }
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    z.m_ReadCursor.bValid = FALSE;
    LOG_ERROR(ffdError, "catched in transfer_from_file_to_buffer(..)");
    return ffdError;
  }
}

}  // namespace

FFD_ERROR CZundss::transfer_from_file_to_buffer(FFD_MILLISECONDS msToRead_p, void* pFfdBuffer_p) {
  LOG_ENTRY("-----CZundss::transfer_from_file_to_buffer(..)");
  LOG_PARAM("msToRead_p", "%lu", msToRead_p);
  LOG_PARAM("pFfdBuffer_p", "%p", pFfdBuffer_p);
  if (m_msGranularity == 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR, "m_msGranularity must not be 0 -> FFD_GRANULARITY_ERROR");
    return FFD_GRANULARITY_ERROR;
  }
  return deliver(*this, msToRead_p, pFfdBuffer_p, nullptr);
}

FFD_ERROR CZundss::resume_transfer(FFD_MILLISECONDS msToRead_p, void* pFfdBuffer_p) {
  return deliver(*this, msToRead_p, pFfdBuffer_p, &m_ReadCursor);
}
