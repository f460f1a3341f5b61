// Opening an existing dictation or creating a new one.
#include <cstring>
#include <ctime>
#include <new>

#include "block_header.h"
#include "block_scan.h"
#include "file_io.h"
#include "frame_size.h"
#include "header_codec.h"
#include "sound_formats.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

// The format asked for a new file: only DSS is made.
FFD_ERROR ZUNDSS_check_open_info(const FFD_OPEN_INFO* lpffdOpenInfo_p) {
  LOG_ENTRY("-----ZUNDSS_check_open_info(.)");
  if (lpffdOpenInfo_p == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdOpenInfo == NULL");
    return FFD_INVALID_PARAMETER;
  }
  LOG_PARAM("lpffdOpenInfo_p->wFormatTag", "%ld", static_cast<DWORD>(lpffdOpenInfo_p->wFormatTag));
  LOG_PARAM("lpffdOpenInfo_p->nChannels", "%ld", static_cast<DWORD>(lpffdOpenInfo_p->nChannels));
  LOG_PARAM("lpffdOpenInfo_p->wBitsPerSample", "%ld", static_cast<DWORD>(lpffdOpenInfo_p->wBitsPerSample));
  LOG_PARAM("lpffdOpenInfo_p->nSamplesPerSec", "%ld", lpffdOpenInfo_p->nSamplesPerSec);
  LOG_PARAM("lpffdOpenInfo_p->nBlockAlign", "%ld", static_cast<DWORD>(lpffdOpenInfo_p->nBlockAlign));
  if (lpffdOpenInfo_p->wFormatTag != FFD_WAVE_FORMAT_DSS) {
    LOG_ERROR(FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG");
    return FFD_INVALID_FORMATTAG;
  }
  return FFD_NOERROR;
}

// A file that a create killed before its header blocks were written: empty,
// or a first header whose blocks are not all there. It holds no sound and
// never opens; it would block every later create of its name. A file that
// another process holds open (a create going on) is not touched.
bool ZUNDSS_remove_unfinished_new_file(const char* pszPath_p) {
  HANDLE hFile = CreateFileA(pszPath_p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  BYTE byHeader[4] = {};
  DWORD dwRead = 0;
  const DWORD dwSize = GetFileSize(hFile, nullptr);
  const bool bRead = ReadFile(hFile, byHeader, sizeof byHeader, &dwRead, nullptr) != FALSE;
  CloseHandle(hFile);
  if (dwSize == INVALID_FILE_SIZE || !bRead) return false;
  const bool bOurHeader = dwRead == sizeof byHeader && ZUNDSS_is_selfidentifier(byHeader + 1);
  const bool bUnfinished =
      dwSize == 0 || (bOurHeader && dwSize < (byHeader[0] > 0 ? byHeader[0] : 1u) * DSS_BLOCK_SIZE);
  if (!bUnfinished) return false;
  if (!DeleteFileA(pszPath_p)) {
    LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile() unfinished new file");
    return false;
  }
  LOG_INFO("unfinished new file of an interrupted create removed");
  return true;
}

}  // namespace

void CZundss::check_creation_parameters(const char* lpFileName, DWORD ffdDesiredAccess, DWORD ffdCreation,
                                        const FFD_OPEN_INFO* lpddiOpenInfo,
                                        const FFD_CALLBACK_PARAMS& ffdCallbackParams) {
  LOG_ENTRY("-----CZundss::check_creation_parameters(...)");
  LOG_PARAM("ffdDesiredAccess_p", "%lu", ffdDesiredAccess);
  LOG_PARAM("ffdCreation_p", "%lu", ffdCreation);
  if (ffdCreation != FFD_CREATE_NEW && ffdCreation != FFD_OPEN_EXISTING) {
    ZUNDSS_FAIL(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER ffdCreation_p");
  }
  if (ffdDesiredAccess != FFD_ACCESS_READONLY && ffdDesiredAccess != FFD_ACCESS_READWRITE) {
    ZUNDSS_FAIL(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER ffdDesiredAccess_p");
  }
  if (ffdCallbackParams.hDriver == 0)
    ZUNDSS_FAIL(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER ffdCallbackParams_p.hDriver == NULL");
  // A dictation open for writing must be closable, and the close may need
  // a recovery file named after the full path: writing is refused up front
  // rather than at the close. Reading such a path is fine.
  if (ffdDesiredAccess == FFD_ACCESS_READWRITE && lpFileName != nullptr &&
      strnlen(lpFileName, MAX_PATH) > ZUNDSS_MAX_WRITABLE_PATH) {
    ZUNDSS_FAIL(FFD_INVALID_PATH, "FFD_INVALID_PATH a path longer than 213 characters cannot be opened for writing");
  }
  if (ffdCreation == FFD_OPEN_EXISTING) return;
  if (ffdDesiredAccess == FFD_ACCESS_READONLY) {
    ZUNDSS_FAIL(FFD_INVALID_PARAMETER, "A new file cannot be created with read only -> FFD_INVALID_PARAMETER");
  }
  // A directory of that name, or nothing at all, passes.
  const DWORD dwAttributes = lpFileName != nullptr ? GetFileAttributesA(lpFileName) : INVALID_FILE_ATTRIBUTES;
  if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      !ZUNDSS_remove_unfinished_new_file(lpFileName)) {
    ZUNDSS_FAIL(FFD_FILE_ALREADY_EXISTS, "FFD_FILE_ALREADY_EXISTS");
  }
  const FFD_ERROR ffdError = ZUNDSS_check_open_info(lpddiOpenInfo);
  if (ffdError != FFD_NOERROR) ZUNDSS_FAIL(ffdError, "by ZUNDSS_check_open_info()");
}

void CZundss::set_membervariables(const char* pFileName_p, DWORD ffdDesiredAccess, DWORD ffdCreation,
                                  const FFD_OPEN_INFO* lpddiOpenInfo, const FFD_CALLBACK_PARAMS& ffdCallbackParams,
                                  const FFD_OPEN_INFO_EX* pffdOpenInfoEx) {
  LOG_ENTRY("-----CZundss::set_membervariables(...)");
  LOG_PARAM("pFileName_p", "%s", pFileName_p);
  LOG_PARAM("ffdDesiredAccess_p", "%ld", ffdDesiredAccess);
  LOG_PARAM("ffdCreation_p", "%lu", ffdCreation);
  m_bModified = FALSE;
  m_bDataWritten = FALSE;
  if (ffdDesiredAccess == FFD_ACCESS_READWRITE) {
    m_bReadOnly = FALSE;
    LOG_INFO("Desired Access: READ/WRITE");
  } else {
    m_bReadOnly = TRUE;
    LOG_INFO("Desired Access: READ ONLY");
  }
  // No extended open information reads as "not an instruction".
  m_bIsInstruction = (pffdOpenInfoEx != nullptr && pffdOpenInfoEx->bIsInstruction != 0) ? TRUE : FALSE;
  LOG_VALUE("m_bIsInstruction", "%ld", static_cast<DWORD>(m_bIsInstruction));
  m_bInstruction = m_bIsInstruction;
  m_ffdCallbackParams = ffdCallbackParams;

  const FFD_ERROR ffdError = set_membervariables_path_and_filename(pFileName_p);
  if (ffdError != FFD_NOERROR) {
    ZUNDSS_FAIL(ffdError, "by set_membervariables_path_and_filename()");
  }
  if (ffdCreation == FFD_CREATE_NEW) {
    m_ffdSampinfo.wCodingType = static_cast<BYTE>(lpddiOpenInfo->wFormatTag & 0xFF);
    if (m_ffdSampinfo.wCodingType == ZUNDSS_CODING_DSS) {
      m_ffdSampinfo.wChannels = 1;
      m_ffdSampinfo.wBitsPerSample = 0;
      const ZUNDSS_SOUND_FORMAT& format = ZUNDSS_sound_format_for_rate(lpddiOpenInfo->nSamplesPerSec);
      m_ffdSampinfo.dwSamplesPerSec = format.dwSamplesPerSec;
      m_ffdSampinfo.dwAvgBytesPerSec = format.dwAvgBytesPerSec;
      m_ffdSampinfo.wBlockAlign = format.wBlockAlign;
    }
    m_bNewFile = TRUE;
  } else {
    m_bNewFile = FALSE;
  }
  m_pDataBlockHeaders = nullptr;
  m_msCurrentPos = 0;
  m_msFilePointerPos = 0;
}

void CZundss::write_new_file_headers() {
  BYTE byHeader1[DSS_BLOCK_SIZE];
  BYTE byHeader2[DSS_BLOCK_SIZE];
  BYTE byHeader3[DSS_BLOCK_SIZE];
  const FFD_ERROR ffdError = ZUNDSS_build_new_headers(m_szFullFilePath, m_ffdSampinfo.dwSamplesPerSec, m_bIsInstruction,
                                                      time(nullptr), byHeader1, byHeader2, byHeader3);
  LOG_INFO("New file specified");
  if (ffdError != FFD_NOERROR) throw ffdError;  // nothing written; the create removes the empty file

  // The images are the header members only for these writes.
  m_pDssFileHeader = byHeader1;
  m_pDssFileHeader_2_HWR2 = byHeader2;
  m_pDssFileHeader_3 = byHeader3;
  // A new file without its header blocks never opens: a failed write fails
  // the create, which then removes the file.
  FFD_ERROR ffdWrite = write_fileheader(1);
  if (ffdWrite == FFD_NOERROR && !m_bIsInstruction) ffdWrite = write_fileheader(2);
  if (ffdWrite == FFD_NOERROR && !m_bIsInstruction) ffdWrite = write_fileheader(3);
  ZUNDSS_set_position_file(m_hFile, 0, FILE_BEGIN);
  m_pDssFileHeader = nullptr;
  m_pDssFileHeader_2_HWR2 = nullptr;
  m_pDssFileHeader_3 = nullptr;
  if (ffdWrite != FFD_NOERROR) {
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, ffdWrite, "by write_fileheader() -> FFD_FILE_IO_ERROR");
  }
}

void CZundss::alloc_memory() {
  LOG_ENTRY("-----CZundss::alloc_memory(void)");
  struct Buffer {
    BYTE** member;
    const char* name;
    const char* error_text;
  } buffers[] = {
      {&m_pDssFileHeader, "m_pDssFileHeader", "GetLastError() after HeapAlloc() First File Header"},
      {&m_pDssFileHeader_2_HWR2, "m_pDssFileHeader_2_HWR2", "GetLastError() after HeapAlloc() Second File Header"},
      {&m_pDssDataBlock, "m_pDssDataBlock", "GetLastError() after HeapAlloc() DSS Data Block"},
  };
  for (const Buffer& buffer : buffers) {
    if (*buffer.member == nullptr) {
      *buffer.member = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, DSS_BLOCK_SIZE));
    }
    LOG_PTR(buffer.name, *buffer.member);
    if (*buffer.member == nullptr) {
      ZUNDSS_LOG_AND_THROW(FFD_ERROR_OUTOFMEMORY, GetLastError(), buffer.error_text);
    }
  }
}

void CZundss::ascertain_length() {
  LOG_ENTRY("-----CZundss::ascertain_length(void)");
  m_msLength = 0;
  m_dwNrOfDataBlocks = 0;
  m_dwTornFrames = 0;
  m_dwTornRest = 0;
  if (m_bNewFile) return;
  // Only blocks from the first one with a frame on: when every data block is
  // without frames the buffer holds the last of them, which is none of the
  // sound and must not take block number 0.
  if (m_dwFileSize > m_dwFirstDataBlockOffset) {
    // Starts with the block that the header step left in the buffer.
    ZUNDSS_BLOCK_SCAN scan(*this);
    DWORD dwResult = 0;
    do {
      if (check_compressionId() != FFD_NOERROR) break;  // the scan ends; the open goes on
      if (!append_block_record(m_pDssDataBlock)) {
        ZUNDSS_FAIL(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY growing the block table");
      }
      m_msLength += m_byFramesInBlock * m_msGranularity;
      dwResult = scan.next();
    } while (dwResult == 0);
    scan.finish();
    // At the end of the file the buffer still holds the last block taken.
    if (dwResult == 1 && m_dwNrOfDataBlocks > 0) count_torn_frames();
    m_msLength -= m_dwTornFrames * m_msGranularity;
  }
  LOG_VALUE("m_msLength", "%u", m_msLength);
}

void CZundss::count_torn_frames() {
  // The bytes of the last block that the file holds: a crash between two
  // block writes leaves the last frame's tail unwritten, a power cut inside
  // a write a block cut short.
  const DWORD dwLastBlock = m_dwNrOfDataBlocks - 1;
  const DWORD dwBlockStart = m_dwFirstDataBlockOffset + DSS_BLOCK_SIZE * dwLastBlock;
  if (m_dwFileSize <= dwBlockStart) return;
  const DWORD dwPresent = m_dwFileSize - dwBlockStart < DSS_BLOCK_SIZE ? m_dwFileSize - dwBlockStart : DSS_BLOCK_SIZE;
  // Without the password the frames of ids 1 and 3 cannot be measured.
  const BYTE byId = ZUNDSS_block_compression_id(m_pDssDataBlock);
  if (m_bEncrypted && !m_bPasswordValid && ZUNDSS_frames_tell_their_size(byId)) return;

  // The block as a later write will leave it: what the file lacks reads as
  // zeros (the write behind it fills the gap so).
  // One byte more than the block: the size of an id 3 frame is in its second
  // byte, which for a frame that starts at the block's last byte lies in the
  // next block, beyond the end of the file, and so reads as zero too.
  BYTE byBlock[DSS_BLOCK_SIZE + 1];
  std::memcpy(byBlock, m_pDssDataBlock, DSS_BLOCK_SIZE);
  std::memset(byBlock + dwPresent, 0, sizeof byBlock - dwPresent);
  // The reader's end-of-file step cleared its own count and offset.
  const DWORD dwFrames = ZUNDSS_checked_frame_count(reinterpret_cast<const BYTE*>(&m_pDataBlockHeaders[dwLastBlock]));
  DWORD dwTorn = 0;
  // The tail of the block before's last frame is cut off itself.
  const DWORD dwFirstOffset = ZUNDSS_first_frame_offset(byBlock);
  if (dwFirstOffset > dwPresent && dwFirstOffset > 6 && dwLastBlock > 0) dwTorn = 1;
  DWORD dwPos = dwFirstOffset;
  DWORD dwEnd = dwFirstOffset;
  for (DWORD i = 0; i < dwFrames; ++i) {
    DWORD dwSize = 0;
    if (dwPos >= DSS_BLOCK_SIZE || ZUNDSS_get_size_of_frame(byBlock + dwPos, byId, &dwSize) != FFD_NOERROR) {
      dwTorn += dwFrames - i;
      break;
    }
    dwEnd = dwPos + dwSize;
    if (dwEnd > dwPresent) dwTorn += 1;  // this frame and every one after it
    dwPos = dwEnd;
  }
  if (dwTorn == 0) return;
  // No more than the scan counted, in the block table and in the length: a
  // block that failed its check counts in the table by its stored count but
  // adds nothing to the length.
  DWORD dwCounted = m_pdwFramesBefore[m_dwNrOfDataBlocks];
  if (m_msGranularity != 0 && m_msLength / m_msGranularity < dwCounted) dwCounted = m_msLength / m_msGranularity;
  m_dwTornFrames = dwTorn < dwCounted ? dwTorn : dwCounted;
  // Bytes of the last frame that lie past the block; a write after it puts
  // as many zeros in front of its frames, so that the frame reads whole.
  m_dwTornRest = dwEnd > DSS_BLOCK_SIZE ? dwEnd - DSS_BLOCK_SIZE : 0;
  LOG_VALUE("m_dwTornFrames", "%lu", m_dwTornFrames);
}

void CZundss::set_piece_zero() {
  // A fresh piece list covers the whole scanned sound with its first record.
  DIR_ENTRY* pEntry = m_pDirHeader;
  if (pEntry == nullptr || pEntry->msEndPos != 0) return;
  // Fresh means the reset record alone. A list taken over whose first piece
  // is the one frame at position 0 has the same first record, but records
  // behind it: stretched, it would play the rest of the file once more.
  if (dir_capacity() > 1 && pEntry[1].Status != 0) return;
  if (m_msLength == 0) {
    // No sound: the record stays the empty list that the first write replaces.
    pEntry->EndBlock = 0;
    pEntry->EndFrameBlock = 0;
    return;
  }
  pEntry->msEndPos = m_msLength - m_msGranularity;
  pEntry->EndBlock = m_dwNrOfDataBlocks - 1;
  // The frames of that block as its table record counts them. The buffer is
  // no stand-in: when a block of another coding type ended the scan it holds
  // that block, and a count kept in byte 4 leaves 0 or 255 in byte 3.
  const BYTE byFrameCount =
      ZUNDSS_checked_frame_count(reinterpret_cast<const BYTE*>(&m_pDataBlockHeaders[pEntry->EndBlock]));
  pEntry->EndFrameBlock = byFrameCount == 0 ? 0 : static_cast<BYTE>(byFrameCount - 1);
  if (m_dwTornFrames == 0) return;
  // The sound ends with the last whole frame: the block in which it starts.
  const DWORD dwLast = m_pdwFramesBefore[m_dwNrOfDataBlocks] - m_dwTornFrames - 1;
  DWORD dwBlock = m_dwNrOfDataBlocks - 1;
  while (dwBlock > 0 && m_pdwFramesBefore[dwBlock] > dwLast) --dwBlock;
  pEntry->EndBlock = dwBlock;
  pEntry->EndFrameBlock = static_cast<BYTE>(dwLast - m_pdwFramesBefore[dwBlock]);
}

// A dictation turned read-only keeps its list in memory only. The directory
// file that its set-up made is still empty and goes, so that the close
// leaves nothing behind; one taken over from an interrupted run stays for
// the next open that may write.
void CZundss::drop_empty_dir_file() {
  if (m_hDirFile == nullptr) return;
  DWORD dwSizeHigh = 0;
  if (GetFileSize(m_hDirFile, &dwSizeHigh) != 0 || dwSizeHigh != 0) return;
  if (!CloseHandle(m_hDirFile)) {
    LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(m_hDirFile)");
    return;
  }
  m_hDirFile = nullptr;
  if (!DeleteFileA(m_szDirFilePath)) LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(m_szDirFilePath)");
}

FFD_ERROR CZundss::FFDCreateFile(const char* lpFileName, DWORD ffdDesiredAccess, DWORD ffdCreation,
                                 FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams,
                                 FFD_ERROR* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx) {
  LOG_ENTRY("-----CZundss::FFDCreateFile(...)");
  LOG_PARAM("lpFileName", "%s", lpFileName);
  LOG_PARAM("ffdDesiredAccess", "%lu", ffdDesiredAccess);
  LOG_PARAM("ffdCreation", "%lu", ffdCreation);
  *lpffdError = FFD_NOERROR;
  bool bCreated = false;  // this open made the file
  try {
    check_creation_parameters(lpFileName, ffdDesiredAccess, ffdCreation, lpddiOpenInfo, ffdCallbackParams);
    set_membervariables(lpFileName, ffdDesiredAccess, ffdCreation, lpddiOpenInfo, ffdCallbackParams, pffdOpenInfoEx);

    DWORD dwLastError = 0;
    auto open_dictation = [&] {
      m_hFile = ZUNDSS_open_file(
          m_szFullFilePath, &dwLastError, m_bReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
          m_bReadOnly ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, m_bNewFile ? CREATE_NEW : OPEN_EXISTING);
    };
    open_dictation();
    bCreated = m_bNewFile && dwLastError == 0;
    // A close that did not finish may have left its copy beside the
    // dictation: taken up or removed once the dictation is ours (a writer
    // holding it refuses this open first), or when it is missing.
    if (dwLastError == 0 || (dwLastError == ERROR_FILE_NOT_FOUND && !m_bNewFile)) {
      if (take_up_recovery_file(ffdCreation)) {
        if (m_hFile != nullptr) ZUNDSS_close_file(m_hFile);
        open_dictation();
      }
    }
    if (dwLastError != 0) throw FFD_FILE_IO_ERROR;

    if (m_bNewFile) write_new_file_headers();
    alloc_memory();
    set_initial_info_from_file();
    create_directory_file(m_szFullFilePath, static_cast<int32_t>(ffdCreation));
    set_granularity_size();
    ascertain_length();
    // Only now is there a block table to hold the list against.
    take_up_kept_dir_image();
    if (!dir_records_within_file()) {
      LOG_INFO("Dir file records beyond the DSS-file, dir file reseted");
      reset_dir_image();
    }
    set_piece_zero();
    // A list taken over from a directory file plays its live pieces, not the
    // file in its own order: the length is theirs. (For a fresh list the
    // recount gives the scanned length again.)
    if (m_msLength != 0) recount_length();

    // Licensee 1 with a size that is not whole blocks: open, but only for reading.
    if (!m_bReadOnly && header1()->dwLicenseeId == 1 && m_dwFileSize % DSS_BLOCK_SIZE != 0) {
      m_bReadOnly = TRUE;
      *lpffdError = FFD_ERROR_READ_ONLY;
      drop_empty_dir_file();
    }
    return FFD_NOERROR;
  } catch (FFD_ERROR ffdError) {
    LOG_ERROR(ffdError, "catched in FFDCreateFile(...)");
    *lpffdError = ffdError;
  } catch (const std::bad_alloc&) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "catched in FFDCreateFile(...)");
    *lpffdError = FFD_ERROR_OUTOFMEMORY;
  }
  // A failed open leaves nothing open: the buffers and the DSS file by the
  // clean-up, the directory image and its handles by their release.
  // The directory file is this create's when its set-up got a handle on it
  // (a create empties whatever was there); else whatever is there stays.
  const bool bDirMade = bCreated && m_hDirFile != nullptr && m_hDirFile != INVALID_HANDLE_VALUE;
  close_dir_memory_mapping();
  cleanup();
  // A create that fails removes what it made: a file without its headers
  // never opens and would block the next create of its name.
  if (bCreated) {
    if (!DeleteFileA(m_szFullFilePath)) LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(m_szFullFilePath)");
    if (bDirMade && !DeleteFileA(m_szDirFilePath)) {
      LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(m_szDirFilePath)");
    }
  }
  return FFD_NOERROR;
}
