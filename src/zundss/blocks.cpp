// Data blocks: byte-pair order, the block header, the block check, frame
// sizes, the block reader and the block table.
#include <cstdlib>
#include <cstring>

#include "block_header.h"
#include "block_scan.h"
#include "crypt_datablock.h"
#include "file_io.h"
#include "frame_size.h"
#include "sound_formats.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

// The block check: ids 2 and 3 always pass; any other block only with an id
// up to 6, at most 13 frames, and its last counted frame (taken as 41 bytes)
// starting inside the block.
bool block_accepted(const BYTE* pbyHeader_p, BYTE byFrames) {
  const BYTE byId = ZUNDSS_block_compression_id(pbyHeader_p);
  if (byId == 2 || byId == 3) return true;
  return byId <= 6 && byFrames <= 13 && byFrames * 41u + ZUNDSS_first_frame_offset(pbyHeader_p) < 553u;
}

}  // namespace

BYTE ZUNDSS_checked_frame_count(const BYTE* pbyHeader_p) {
  const BYTE byFrames = ZUNDSS_frame_count(pbyHeader_p);
  return block_accepted(pbyHeader_p, byFrames) ? byFrames : 0;
}

BYTE CZundss::compression_id_for_rate() const { return ZUNDSS_compression_id_for_rate(m_ffdSampinfo.dwSamplesPerSec); }

FFD_ERROR ZUNDSS_get_size_of_frame(const BYTE* pbyFrame_p, BYTE byCompressionId_p, DWORD* pdwSize_p) {
  *pdwSize_p = ZUNDSS_frame_size(pbyFrame_p, byCompressionId_p);
  if (*pdwSize_p == 0) {
    LOG_ERROR(FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG byCompressionId_p");
    return FFD_INVALID_FORMATTAG;
  }
  return FFD_NOERROR;
}

namespace {

// Sixteen pairs at a time: each 16-bit lane of a vector rotated by a byte.
// Every block read and written passes here; where the processor has AVX2 a
// clone of it works on whole 32-byte registers (the ifunc picks it once;
// ifuncs need the GNU C library).
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("avx2", "default")))
#endif
#endif
void swap_pairs(BYTE* pbyBlock_p) {
  typedef uint16_t Lanes __attribute__((vector_size(32)));
  for (DWORD i = 0; i < DSS_BLOCK_SIZE; i += sizeof(Lanes)) {
    Lanes v;
    std::memcpy(&v, pbyBlock_p + i, sizeof v);
    v = (v << 8) | (v >> 8);
    std::memcpy(pbyBlock_p + i, &v, sizeof v);
  }
}

}  // namespace

void CZundss::swap_bytes_in_datablock() {
  LOG_ENTRY("-----CZundss::swap_bytes_in_datablock(void)");
  swap_pairs(m_pDssDataBlock);
}

DWORD CZundss::read_next_datablock() {
  m_bReaderOnBlock = FALSE;
  m_wFirstFrameOffset = 0;
  m_byFramesInBlock = 0;
  DWORD dwBytesRead = 0;
  if (ZUNDSS_read_file(m_hFile, m_pDssDataBlock, DSS_BLOCK_SIZE, &dwBytesRead) != 0) throw FFD_FILE_IO_ERROR;
  if (dwBytesRead == 0) {
    LOG_INFO("End of File reached");
    return 1;
  }
  // Bytes 0 to 5 are never enciphered, so the header can be decoded first.
  swap_bytes_in_datablock();
  m_wFirstFrameOffset = ZUNDSS_first_frame_offset(m_pDssDataBlock);
  if (m_bEncrypted && m_bPasswordValid) {
    DWORD dwKeyBytes = 0;
    if (cipher_key(&dwKeyBytes) == nullptr) {
      LOG_WARNING("invalid encryption type");
      return FFD_ERROR_WRONG_PASSWORD;
    }
    decipher_datablock();
  }
  const BYTE byFrames = ZUNDSS_frame_count(m_pDssDataBlock);
  m_byFramesInBlock = byFrames;
  ++m_dwNextDataBlock;
  if (!block_accepted(m_pDssDataBlock, byFrames)) {
    m_byFramesInBlock = 0;
    ZUNDSS_set_block_compression_id(m_pDssDataBlock, compression_id_for_rate());
  }
  LOG_VALUE("m_pDssDataBlock->byCompressionId", "%u",
            static_cast<unsigned>(ZUNDSS_block_compression_id(m_pDssDataBlock)));
  m_bReaderOnBlock = TRUE;
  return 0;
}

bool CZundss::cipher_available() {
  if (crypt_datablock_word_layout() != AesWordLayout::Unknown) return true;
  if (crypt_datablock_first_layout_report()) {
    LOG_ERROR(FFD_INTERNAL_ERROR,
              "FFD_INTERNAL_ERROR round-key layout of the AES library not recognised, no block can be enciphered or "
              "deciphered");
  }
  return false;
}

const BYTE* CZundss::cipher_key(DWORD* pdwKeyBytes_p) const {
  switch (m_EncryptionInfo.wEncryptionType) {
    case DSS_ENCRYPTION_AES128:
      *pdwKeyBytes_p = sizeof m_byKey128;
      return m_byKey128;
    case DSS_ENCRYPTION_AES256:
      *pdwKeyBytes_p = sizeof m_byKey256;
      return m_byKey256;
    default:
      *pdwKeyBytes_p = 0;
      return nullptr;
  }
}

void CZundss::decipher_datablock() {
  DWORD dwKeyBytes = 0;
  const BYTE* pbyKey = cipher_key(&dwKeyBytes);
  if (pbyKey != nullptr && crypt_datablock(dwKeyBytes, pbyKey, m_pDssDataBlock, 0)) return;
  // The buffer still holds the enciphered bytes: they are never taken for
  // frames, and the block does not count as read.
  cipher_available();
  ZUNDSS_FAIL(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR by crypt_datablock(), block not deciphered");
}

FFD_ERROR CZundss::check_compressionId() {
  // The block's id must have frames, of the coding type of the file's format.
  const ZUNDSS_SOUND_FORMAT* format = ZUNDSS_sound_format(ZUNDSS_block_compression_id(m_pDssDataBlock));
  if (format == nullptr) {
    LOG_ERROR(FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG invalid m_pDssDataBlock->byCompressionId");
    return FFD_INVALID_FORMATTAG;
  }
  if (m_ffdSampinfo.wCodingType != format->wCodingType) {
    LOG_ERROR(FFD_INVALID_FORMATTAG, format->wCodingType == ZUNDSS_CODING_DSS
                                         ? "FFD_INVALID_FORMATTAG CompressionId DSS, Codingtype not"
                                         : "FFD_INVALID_FORMATTAG CompressionId TRUESPEECH, Codingtype not");
    return FFD_INVALID_FORMATTAG;
  }
  return FFD_NOERROR;
}

FFD_ERROR CZundss::get_ms_from_bytes(DWORD dwBytes_p, FFD_MILLISECONDS* pmsResult_p) {
  LOG_ENTRY("-----get_ms_from_bytes(..)");
  LOG_PARAM("dwBytes_p", "%lu", dwBytes_p);
  if (m_ffdSampinfo.wBlockAlign == 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR, "Block align must not be 0 -> FFD_GRANULARITY_ERROR");
    return FFD_GRANULARITY_ERROR;
  }
  *pmsResult_p = ZUNDSS_saturated_product(dwBytes_p / m_ffdSampinfo.wBlockAlign, m_msGranularity);
  return FFD_NOERROR;
}

FFD_ERROR CZundss::get_bytes_from_ms(FFD_MILLISECONDS dwMillisec_p, DWORD* pdwResult_p) {
  LOG_ENTRY("-----get_bytes_from_ms(..)");
  LOG_PARAM("dwMillisec_p", "%lu", dwMillisec_p);
  if (m_msGranularity == 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR, "m_msGranularity must not be 0 -> FFD_GRANULARITY_ERROR");
    return FFD_GRANULARITY_ERROR;
  }
  *pdwResult_p = ZUNDSS_saturated_product(dwMillisec_p / m_msGranularity, m_ffdSampinfo.wBlockAlign);
  return FFD_NOERROR;
}

bool CZundss::append_block_record(const BYTE* pbyHeader_p) {
  if (m_dwNrOfDataBlocks == m_dwBlockTableCapacity) {
    // The table grows geometrically, so that appending stays cheap for long dictations.
    const DWORD dwCapacity = m_dwBlockTableCapacity == 0 ? 64 : m_dwBlockTableCapacity * 2;
    if (dwCapacity <= m_dwBlockTableCapacity) return false;
    void* pHeaders = realloc(m_pDataBlockHeaders, static_cast<size_t>(dwCapacity) * sizeof(DSS_DATABLOCK_HEADER));
    if (pHeaders == nullptr) return false;
    m_pDataBlockHeaders = static_cast<DSS_DATABLOCK_HEADER*>(pHeaders);
    void* pSums = realloc(m_pdwFramesBefore, (static_cast<size_t>(dwCapacity) + 1) * sizeof(DWORD));
    if (pSums == nullptr) return false;
    m_pdwFramesBefore = static_cast<DWORD*>(pSums);
    if (m_dwNrOfDataBlocks == 0) m_pdwFramesBefore[0] = 0;
    m_dwBlockTableCapacity = dwCapacity;
  }
  std::memcpy(&m_pDataBlockHeaders[m_dwNrOfDataBlocks], pbyHeader_p, sizeof(DSS_DATABLOCK_HEADER));
  m_pdwFramesBefore[m_dwNrOfDataBlocks + 1] =
      m_pdwFramesBefore[m_dwNrOfDataBlocks] + ZUNDSS_checked_frame_count(pbyHeader_p);
  ++m_dwNrOfDataBlocks;
  return true;
}

ZUNDSS_BLOCK_SCAN::ZUNDSS_BLOCK_SCAN(CZundss& z) : m_z(z) {
  if (ZUNDSS_LOG_ON() || (z.m_bEncrypted && z.m_bPasswordValid)) return;
  // Page-aligned: reads into a buffer off a page boundary are slower. Without
  // the buffer the scan reads block by block.
  m_pbyRun = static_cast<BYTE*>(std::aligned_alloc(4096, kRunSize));
}

ZUNDSS_BLOCK_SCAN::~ZUNDSS_BLOCK_SCAN() { std::free(m_pbyRun); }

void ZUNDSS_BLOCK_SCAN::take_whole_block() {
  if (m_dwPending == kNone) return;
  // What read_next_datablock() leaves for this block: the header fields are
  // set already; the buffer gets the whole block in working order, byte 5
  // replaced when the block check refused it.
  BYTE* pbyBlock = m_z.m_pDssDataBlock;
  std::memcpy(pbyBlock, m_pbyRun + m_dwPending, DSS_BLOCK_SIZE);
  m_z.swap_bytes_in_datablock();
  if (!block_accepted(pbyBlock, ZUNDSS_frame_count(pbyBlock)))
    ZUNDSS_set_block_compression_id(pbyBlock, m_z.compression_id_for_rate());
  m_dwPending = kNone;
}

void ZUNDSS_BLOCK_SCAN::step_back(DWORD dwBytes) {
  if (dwBytes == 0) return;
  // Back from the end of the run to the block boundary after the last block taken.
  if (ZUNDSS_set_position_file(m_z.m_hFile, static_cast<DWORD>(-static_cast<int64_t>(dwBytes)), FILE_CURRENT) != 0) {
    throw FFD_FILE_IO_ERROR;
  }
}

DWORD ZUNDSS_BLOCK_SCAN::next() {
  if (m_pbyRun == nullptr) return m_z.read_next_datablock();
  if (m_dwRunPos + DSS_BLOCK_SIZE > m_dwRunLength && !m_bEndOfFile) {
    // The next run starts at the block boundary after the last block taken.
    take_whole_block();
    step_back(m_dwRunLength - m_dwRunPos);
    DWORD dwRead = 0;
    if (ZUNDSS_read_file(m_z.m_hFile, m_pbyRun, kRunSize, &dwRead) != 0) throw FFD_FILE_IO_ERROR;
    m_dwRunLength = dwRead;
    m_dwRunPos = 0;
    m_bEndOfFile = dwRead < kRunSize;
  }
  if (m_dwRunPos + DSS_BLOCK_SIZE > m_dwRunLength) {
    // A last block shorter than 512 bytes, or the end of the file: the
    // reader itself, from the block boundary and with the last block whole
    // in the buffer, as the block-by-block loop has them.
    take_whole_block();
    step_back(m_dwRunLength - m_dwRunPos);
    std::free(m_pbyRun);
    m_pbyRun = nullptr;
    return m_z.read_next_datablock();
  }
  // read_next_datablock() on bytes 0 to 5 alone: working byte k is stored
  // byte k ^ 1.
  const BYTE* pbyStored = m_pbyRun + m_dwRunPos;
  BYTE* pbyHeader = m_z.m_pDssDataBlock;
  for (DWORD k = 0; k < sizeof(DSS_DATABLOCK_HEADER); ++k) pbyHeader[k] = pbyStored[k ^ 1];
  m_z.m_wFirstFrameOffset = ZUNDSS_first_frame_offset(pbyHeader);
  const BYTE byFrames = ZUNDSS_frame_count(pbyHeader);
  m_z.m_byFramesInBlock = byFrames;
  ++m_z.m_dwNextDataBlock;
  if (!block_accepted(pbyHeader, byFrames)) {
    m_z.m_byFramesInBlock = 0;
    ZUNDSS_set_block_compression_id(pbyHeader, m_z.compression_id_for_rate());
  }
  m_dwPending = m_dwRunPos;
  m_dwRunPos += DSS_BLOCK_SIZE;
  return 0;
}

void ZUNDSS_BLOCK_SCAN::finish() {
  if (m_pbyRun == nullptr) return;
  take_whole_block();
  step_back(m_dwRunLength - m_dwRunPos);
}
