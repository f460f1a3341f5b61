// Construction, destruction and clean-up of the open-file object, and the
// split of its path.
#include <cstring>

#include "block_header.h"
#include "file_io.h"
#include "key_derivation.h"
#include "path_split.h"
#include "sound_formats.h"
#include "zundss.h"
#include "zundss_log.h"

CZundss::CZundss() {
  LOG_ENTRY("-----CZundss::CZundss(void)");
  // Members that a later step always sets first are cleared too, so that no
  // path can ever read what the allocation left.
  std::memset(m_szFullFilePath, 0, sizeof m_szFullFilePath);
  std::memset(m_szDirFilePath, 0, sizeof m_szDirFilePath);
  std::memset(m_szFileStatusPath, 0, sizeof m_szFileStatusPath);
  m_bReadOnly = FALSE;
  m_bNewFile = FALSE;
  m_hFile = nullptr;
  m_hDirFile = nullptr;
  m_hDirFileMapping = nullptr;
  m_hStatusFile = nullptr;
  m_pDssFileHeader = nullptr;
  m_pDssFileHeader_2_HWR2 = nullptr;
  m_pDssFileHeader_2 = nullptr;
  m_pDssFileHeader_3 = nullptr;
  m_pDssDataBlock = nullptr;
  m_pDataBlockHeaders = nullptr;
  m_wFirstFrameOffset = 0;
  m_byFramesInBlock = 0;
  m_wFrameIndex = 0;
  m_msCurrentPos = 0;
  m_dwNextDataBlock = 0;
  m_bReaderOnBlock = FALSE;
  m_dwResumeBlock = kNoResumeBlock;
  std::memset(&m_ReadCursor, 0, sizeof m_ReadCursor);
  forget_cursor();
  std::memset(&m_PositionPiece, 0, sizeof m_PositionPiece);
  m_msGranularity = 0;
  m_msFilePointerPos = 0;
  m_dwFirstDataBlockOffset = 0;
  std::memset(&m_ReadInfo, 0, sizeof m_ReadInfo);
  m_dwFileSize = 0;
  m_pDirHeader = nullptr;
  m_dwDirSize = 0;
  m_pDirKept = nullptr;
  m_dwDirKeptSize = 0;
  m_dwNrOfDataBlocks = 0;
  m_bDirIsMapping = FALSE;
  m_bDiskspaceWarningSent = FALSE;
  m_bModified = FALSE;
  m_bDataWritten = FALSE;
  m_bIsInstruction = FALSE;
  m_bEncrypted = FALSE;
  m_bPasswordValid = FALSE;
  std::memset(&m_EncryptionInfo, 0, sizeof m_EncryptionInfo);
  std::memset(m_byKey128, 0, sizeof m_byKey128);
  std::memset(m_byKey256, 0, sizeof m_byKey256);
  m_pdwFramesBefore = nullptr;
  m_dwBlockTableCapacity = 0;
  m_bTailBeyondTable = FALSE;
  m_dwTornFrames = 0;
  m_dwTornRest = 0;

  // The fresh write block: first-frame offset 6, no frame, the id of the
  // rate (still 0 here; writing starts every later block afresh).
  ZUNDSS_make_fresh_block(m_byWriteBlock, sizeof m_byWriteBlock, ZUNDSS_compression_id_for_rate(0));
  m_byWriteBlockFrames = 0;
  m_pWriteBlockPos = m_byWriteBlock + 6;
}

CZundss::~CZundss() {
  LOG_ENTRY("-----CZundss::~CZundss(void)");
  // After a failed close or open whose release failed too: nothing of the
  // dictation stays held once its object is gone.
  if (dir_image_held()) close_dir_memory_mapping();
  cleanup();
}

DWORD CZundss::cleanup() {
  LOG_ENTRY("-----CZundss::cleanup(void)");
  DWORD dwResult = 0;
  struct Buffer {
    BYTE** member;
    const char* name;
    const char* error_text;
  } buffers[] = {
      {&m_pDssFileHeader, "m_pDssFileHeader", "GetLastError() after HeapFree() m_pDssFileHeader"},
      {&m_pDssFileHeader_2_HWR2, "m_pDssFileHeader_2_HWR2", "GetLastError() after HeapFree() m_pDssFileHeader_2_HWR2"},
      {&m_pDssFileHeader_2, nullptr, "GetLastError() after HeapFree() m_pDssFileHeader_2"},
      {&m_pDssDataBlock, "m_pDssDataBlock", "GetLastError() after HeapFree() m_pDssDataBlock"},
  };
  for (const Buffer& buffer : buffers) {
    if (buffer.name != nullptr) LOG_PTR(buffer.name, *buffer.member);
    if (*buffer.member == nullptr) continue;
    if (HeapFree(GetProcessHeap(), 0, *buffer.member)) {
      *buffer.member = nullptr;
    } else {
      LOG_ERROR(GetLastError(), buffer.error_text);
      dwResult = 1;
    }
  }
  if (m_pDataBlockHeaders != nullptr) {
    free(m_pDataBlockHeaders);
    m_pDataBlockHeaders = nullptr;
  }
  if (m_pdwFramesBefore != nullptr) {
    free(m_pdwFramesBefore);
    m_pdwFramesBefore = nullptr;
  }
  m_dwBlockTableCapacity = 0;
  // The data keys end with the dictation: nothing freed keeps them.
  secure_zero(m_byKey128, sizeof m_byKey128);
  secure_zero(m_byKey256, sizeof m_byKey256);
  m_bPasswordValid = FALSE;
  if (m_hFile != nullptr && ZUNDSS_close_file(m_hFile) != 0) dwResult = 1;
  return dwResult;
}

FFD_ERROR CZundss::set_membervariables_path_and_filename(const char* pFullFilePath_p) {
  LOG_ENTRY("-----CZundss::set_membervariables_path_and_filename(.)");
  LOG_PARAM("pFullFilePath_p", "%s", pFullFilePath_p);
  ZUNDSS_PATH_PARTS parts;
  // A path of 260 characters or more, or a part beyond its limit, cannot be
  // held; it is refused like a path without a name.
  if (!ZUNDSS_split_path(pFullFilePath_p, &parts) || parts.filename.empty()) return FFD_INVALID_PARAMETER;
  m_cstrFilepath = parts.drive + parts.directory;
  m_cstrFilename = parts.filename + parts.extension;
  LOG_VALUE("m_cstrFilename", "%s", m_cstrFilename.c_str());
  LOG_VALUE("m_cstrFilepath", "%s", m_cstrFilepath.c_str());
  std::strncpy(m_szFullFilePath, pFullFilePath_p, MAX_PATH - 1);
  m_szFullFilePath[MAX_PATH - 1] = '\0';
  return FFD_NOERROR;
}
