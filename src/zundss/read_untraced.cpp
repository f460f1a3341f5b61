// The reads while nothing is traced: FFDGetSizeOfData() and FFDReadData()
// step by step without their log lines, and a read that starts where the
// last one ended going on from there (the cursor, zundss.h).
#include <cstdint>
#include <cstring>

#include "block_header.h"
#include "frame_size.h"
#include "position_search.h"
#include "zundss.h"

namespace {

// Whether a read at msPos_p may go on from the cursor: what positioning and
// the delivery's first steps would find for it is what the cursor holds.
bool resumes_read(CZundss& z, FFD_MILLISECONDS msPos_p) {
  CZundss::ReadCursor& cursor = z.m_ReadCursor;
  const FFD_MILLISECONDS msGranularity = z.m_msGranularity;
  if (!cursor.bValid || cursor.msPos != msPos_p || msGranularity == 0) return false;
  // go_to_position() for msPos_p: the cursor's piece is the one that holds
  // the position (the last read ended in it), and the reader must stand on
  // the block that it would take from the buffer, the frame in that block.
  if (!z.m_bReaderOnBlock || z.m_dwNextDataBlock == 0 || z.m_dwResumeBlock != z.m_dwNextDataBlock - 1) return false;
  const DWORD dwBlock = z.m_dwResumeBlock;
  const DWORD dwIndex = cursor.wFrameIndex;
  if (dwIndex >= z.m_byFramesInBlock) return false;
  // The block its walk stops at. Asked once per block: the answer for a
  // later position of the piece is the same as long as the block's frames
  // reach past it, which is tested below.
  if (cursor.dwFoundBlock != dwBlock || msPos_p < cursor.msFoundPos) {
    const DIR_ENTRY& entry = z.m_pDirHeader[cursor.dwEntry];
    const ZUNDSS_BLOCK_SEARCH search =
        ZUNDSS_find_block(z.m_pdwFramesBefore, z.m_dwNrOfDataBlocks, entry.StartBlock, entry.StartFrameBlock,
                          cursor.msEntryStart, msPos_p, msGranularity, dwBlock);
    if (search.dwBlock != dwBlock) return false;
    cursor.dwFoundBlock = dwBlock;
    cursor.msFoundPos = msPos_p;
    cursor.msFoundT = search.msT;
    cursor.dwFoundF = search.dwF;
  }
  // Its step on that block, in its arithmetic: the frames reach past the
  // position, and the index it computes, dwF + (msPos_p - msT) / granularity,
  // is the cursor's (told without the division).
  const FFD_MILLISECONDS msT = cursor.msFoundT;
  const DWORD dwF = cursor.dwFoundF;
  const FFD_MILLISECONDS msEnd = msT + (z.m_byFramesInBlock - dwF) * msGranularity;
  if (msEnd <= msPos_p || dwIndex < dwF) return false;
  const FFD_MILLISECONDS msIntoBlock = msPos_p - msT;
  const uint64_t qwFrom = static_cast<uint64_t>(dwIndex - dwF) * msGranularity;
  return msIntoBlock >= qwFrom && msIntoBlock - qwFrom < msGranularity;
}

// One frame of kSize bytes (16 to 64) as two copies of a power of two that
// overlap in the middle: moves of whole vectors, where a copy of an odd
// size may become a string move.
template <DWORD kSize>
void copy_frame(BYTE* pbySlot, const BYTE* pbyFrame) {
  static_assert(kSize >= 16 && kSize <= 64, "two copies of 16 or 32 bytes cover the frame");
  constexpr DWORD kPart = kSize >= 32 ? 32 : 16;
  std::memcpy(pbySlot, pbyFrame, kPart);
  std::memcpy(pbySlot + kSize - kPart, pbyFrame + kSize - kPart, kPart);
}

// Whole frames of kSize bytes from the block into consecutive slots, the
// rest of each slot zero.
template <DWORD kSize>
void copy_whole_frames(const BYTE* pbyFrame, BYTE* pbySlot, DWORD dwSlot, DWORD dwCount) {
  if (dwSlot == kSize + 1) {
    // The slot of the format: one byte to spare.
    for (DWORD i = 0; i < dwCount; ++i, pbyFrame += kSize, pbySlot += dwSlot) {
      copy_frame<kSize>(pbySlot, pbyFrame);
      pbySlot[kSize] = 0;
    }
    return;
  }
  for (DWORD i = 0; i < dwCount; ++i, pbyFrame += kSize, pbySlot += dwSlot) {
    std::memcpy(pbySlot, pbyFrame, kSize);
    std::memset(pbySlot + kSize, 0, dwSlot - kSize);
  }
}

// The shortest case of the delivery from the cursor. What that delivery does
// when every frame of the read is a whole frame of one size in the current
// block before the piece's last frame there: it copies them in its loop and
// keeps the cursor behind them. Any other read takes that delivery (false,
// nothing done).
bool resume_in_block(CZundss& z, FFD_MILLISECONDS msToRead_p, void* pFfdBuffer_p) {
  CZundss::ReadCursor& cursor = z.m_ReadCursor;
  const BYTE byId = ZUNDSS_block_compression_id(z.m_pDssDataBlock);
  const DWORD dwSize = ZUNDSS_fixed_frame_size(byId);
  const DWORD dwSlot = z.m_ffdSampinfo.wBlockAlign;
  // (A slot above 64 bytes would have the delivery allocate its scratch buffer.)
  if (dwSize == 0 || dwSize > dwSlot || dwSlot > 64) return false;
  const ZUNDSS_DIVIDER& byGranularity = z.granularity_divider();
  if (byGranularity.remainder(msToRead_p) != 0) return false;
  const DWORD dwCount = byGranularity.quotient(msToRead_p);
  if (dwCount == 0 || dwCount > cursor.dwFramesLeft) return false;
  const DIR_ENTRY& entry = z.m_pDirHeader[cursor.dwEntry];
  const int64_t nBlock = static_cast<int64_t>(z.m_dwNextDataBlock) - 1;
  const int64_t nEndBlock = entry.EndBlock;
  const DWORD dwIndex = cursor.wFrameIndex;
  int64_t nLast = static_cast<int64_t>(z.m_byFramesInBlock) - 1;
  if (nBlock > nEndBlock) return false;
  if (nBlock == nEndBlock) {
    if (dwIndex > entry.EndFrameBlock) return false;
    if (entry.EndFrameBlock < nLast) nLast = entry.EndFrameBlock;
  }
  if (static_cast<int64_t>(dwIndex) + dwCount > nLast) return false;
  const DWORD dwOffset = cursor.dwFrameOffset;
  if (dwOffset + static_cast<uint64_t>(dwCount) * dwSize > DSS_BLOCK_SIZE) return false;

  const BYTE* pbyFrame = z.m_pDssDataBlock + dwOffset;
  BYTE* pbySlot = static_cast<BYTE*>(pFfdBuffer_p);
  // The sizes of the format get a loop of their own, with the size a constant.
  switch (dwSize) {
    case 41:
      copy_whole_frames<41>(pbyFrame, pbySlot, dwSlot, dwCount);
      break;
    case 24:
      copy_whole_frames<24>(pbyFrame, pbySlot, dwSlot, dwCount);
      break;
    case 56:
      copy_whole_frames<56>(pbyFrame, pbySlot, dwSlot, dwCount);
      break;
    default:
      return false;
  }
  z.m_wFrameIndex = static_cast<WORD>(dwIndex + dwCount);
  cursor.wFrameIndex = z.m_wFrameIndex;
  cursor.dwFrameOffset = dwOffset + dwCount * dwSize;
  cursor.dwFramesLeft -= dwCount;
  return true;
}

}  // namespace

// FFDGetSizeOfData() step by step, without the log lines.
FFD_ERROR CZundss::size_of_data_untraced(DWORD ffdLength, FFD_READ_INFO** plpcffdReadHandle) {
  if (plpcffdReadHandle == nullptr) return FFD_INVALID_PARAMETER;
  if (m_msCurrentPos > m_msLength) return FFD_INTERNAL_ERROR;
  if (m_ffdSampinfo.wBlockAlign == 0) return FFD_GRANULARITY_ERROR;  // get_ms_from_bytes()
  FFD_MILLISECONDS msDataLength = ZUNDSS_saturated_product(block_align_divider().quotient(ffdLength), m_msGranularity);
  if (static_cast<uint64_t>(m_msCurrentPos) + msDataLength > m_msLength) msDataLength = m_msLength - m_msCurrentPos;
  if (m_msGranularity == 0) return FFD_GRANULARITY_ERROR;
  const ZUNDSS_DIVIDER& byGranularity = granularity_divider();
  if (byGranularity.remainder(msDataLength) != 0) return FFD_GRANULARITY_ERROR;
  const DWORD dwSize = byGranularity.quotient(msDataLength) * m_ffdSampinfo.wBlockAlign;
  m_ReadInfo.RealStartPos = ZUNDSS_saturated_product(byGranularity.quotient(m_msCurrentPos), m_ffdSampinfo.wBlockAlign);
  *plpcffdReadHandle = &m_ReadInfo;
  m_ReadInfo.RealSizeInBytes = dwSize;
  m_ReadInfo.ValidSizeInBytes = dwSize;
  m_ReadInfo.RealEndPos = m_ReadInfo.RealStartPos + dwSize;
  return FFD_NOERROR;
}

// FFDReadData() step by step, without the log lines; a read that starts
// where the last one ended goes on from there.
FFD_ERROR CZundss::read_data_untraced(FFD_READ_INFO* lpcffdReadHandle, DWORD ffdBufferSize, void* pFFDBuffer) {
  if (lpcffdReadHandle == nullptr) return FFD_INVALID_READ_HANDLE;
  if (lpcffdReadHandle->RealSizeInBytes > ffdBufferSize) return FFD_BUFFER_OVERFLOW;
  if (pFFDBuffer == nullptr) return FFD_INVALID_PARAMETER;
  if (m_bEncrypted && !m_bPasswordValid) return FFD_ERROR_WRONG_PASSWORD;
  if (m_ffdSampinfo.wBlockAlign == 0) return FFD_GRANULARITY_ERROR;  // get_ms_from_bytes()
  const ZUNDSS_DIVIDER& byBlockAlign = block_align_divider();
  const FFD_MILLISECONDS msGranularity = m_msGranularity;
  const FFD_MILLISECONDS msStartPos =
      ZUNDSS_saturated_product(byBlockAlign.quotient(lpcffdReadHandle->RealStartPos), msGranularity);
  if (msStartPos != m_msCurrentPos) return FFD_INVALID_POSITION;
  const FFD_MILLISECONDS msEndPos =
      ZUNDSS_saturated_product(byBlockAlign.quotient(lpcffdReadHandle->RealEndPos), msGranularity);
  if (msEndPos < msStartPos || msEndPos > m_msLength) return FFD_INVALID_POSITION;
  const FFD_MILLISECONDS msToRead = msEndPos - msStartPos;
  if (msGranularity != 0 &&
      static_cast<uint64_t>(granularity_divider().quotient(msToRead)) * m_ffdSampinfo.wBlockAlign > ffdBufferSize) {
    return FFD_BUFFER_OVERFLOW;
  }

  FFD_ERROR ffdError = FFD_NOERROR;
  if (msToRead >= msGranularity && resumes_read(*this, m_msCurrentPos)) {
    // The read starts where the last one ended: positioning would stand on
    // the block and frame where the reader is, so the delivery goes on from
    // there. What positioning does on that block it does too: takes it (and
    // the resume block), and checks its compression id.
    m_dwResumeBlock = kNoResumeBlock;
    ffdError = check_compressionId();
    if (ffdError != FFD_NOERROR) {
      forget_cursor();
      return ffdError;
    }
    if (!resume_in_block(*this, msToRead, pFFDBuffer)) ffdError = resume_transfer(msToRead, pFFDBuffer);
  } else {
    ffdError = go_to_position(m_msCurrentPos);
    if (ffdError == FFD_NOERROR) ffdError = transfer_from_file_to_buffer(msToRead, pFFDBuffer);
  }
  if (ffdError != FFD_NOERROR) return ffdError;
  m_msCurrentPos += msToRead;
  m_msFilePointerPos = m_msCurrentPos;
  if (m_bReaderOnBlock && m_dwNextDataBlock != 0) m_dwResumeBlock = m_dwNextDataBlock - 1;
  m_ReadCursor.msPos = m_msCurrentPos;
  return FFD_NOERROR;
}
