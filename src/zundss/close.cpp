// Closing a dictation: the close-time header fields, the kind of close, the
// rebuild when the piece list no longer is the file (rebuild.cpp), the
// deletion of the directory file and of the snapshot, and the handles.
#include <cstring>

#include "close_retry.h"
#include "file_io.h"
#include "header_codec.h"
#include "piece_list.h"
#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDClose() {
  LOG_ENTRY("-----CZundss::FFDClose(void)");
  FFD_ERROR ffdResult = final_closing_work();
  if (ffdResult != FFD_NOERROR) {
    // The destruction that follows runs the clean-up; the snapshot file stays.
    LOG_ERROR(ffdResult, "by final_closing_work()");
    return ffdResult;
  }
  // The directory file's handle and image, as the DSS file's handle by the
  // clean-up, get one more try when the first release failed; held still,
  // the close has not done its work.
  if (dir_image_held() && close_dir_memory_mapping() != FFD_NOERROR) {
    LOG_ERROR(FFD_FILE_IO_ERROR, "by close_dir_memory_mapping()");
    ffdResult = FFD_FILE_IO_ERROR;
  }
  if (cleanup() == 1) {
    LOG_ERROR(FFD_FILE_IO_ERROR, "by cleanup()");
    ffdResult = FFD_FILE_IO_ERROR;
  }
  if (m_szFileStatusPath[0] != '\0') {
    if (DeleteFileA(m_szFileStatusPath)) {
      m_szFileStatusPath[0] = '\0';
    } else {
      LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile(m_szFileStatusPath)");
    }
  }
  return ffdResult;
}

FFD_ERROR CZundss::final_closing_work() {
  LOG_ENTRY("-----CZundss::final_closing_work()");
  FFD_ERROR ffdResult = FFD_NOERROR;

  if (m_bReadOnly) {
    // Nothing of a read-only dictation is written.
    close_dir_memory_mapping();
    delete_directory_file();
  } else {
    log_dir_entries("Log at begin final_closing_work()");
    DSS_FILEHEADER* pHeader = header1();
    if (pHeader != nullptr) {
      ZUNDSS_encode_length(m_msLength, pHeader->chLength);
      if (m_pDssFileHeader_2_HWR2 != nullptr) {
        reinterpret_cast<DSS_FILEHEADER_2*>(m_pDssFileHeader_2_HWR2)->msLength = m_msLength;
      }
      ZUNDSS_encode_date(static_cast<time_t>(m_tEndDateTime), pHeader->chEndDate);
      ZUNDSS_encode_time(static_cast<time_t>(m_tEndDateTime), pHeader->chEndTime);
      // A failed header write is logged there and does not stop the close.
      if (pHeader->byNrOfHeaders >= 1) write_fileheader(1);
      if (pHeader->byNrOfHeaders >= 2) write_fileheader(2);
    }

    int nKindOfClose = ZUNDSS_CLOSE_NORMAL;
    get_kind_of_close(&nKindOfClose);
    if (nKindOfClose == ZUNDSS_CLOSE_REBUILD) {
      ffdResult = rebuild_and_close_dss_file();
    } else if (m_bTailBeyondTable && !truncate_data_blocks(m_dwNrOfDataBlocks)) {
      // Kept in place, the file ends with its block table: what a failed
      // write left behind it would be taken for sound at the next open.
      ffdResult = FFD_FILE_IO_ERROR;
    }
    if (ffdResult != FFD_NOERROR) {
      // The dictation and its directory file stay for the next open.
      LOG_ERROR(ffdResult, "by rebuild_and_close_dss_file()");
      close_dir_memory_mapping();
    } else {
      close_dir_memory_mapping();
      ffdResult = delete_directory_file();
    }
  }

  if (m_hFile != nullptr && ZUNDSS_close_file(m_hFile) != 0) {
    // The handle stays set, so that the clean-up tries again.
    LOG_ERROR(FFD_INTERNAL_ERROR, "by ZUNDSS_close_file");
  }
  if (m_hStatusFile != nullptr) {
    if (CloseHandle(m_hStatusFile)) {
      m_hStatusFile = nullptr;
    } else {
      LOG_ERROR(GetLastError(), "GetLastError() after CloseHandle(m_hStatusFile)");
    }
  }
  return ffdResult;
}

void CZundss::get_kind_of_close(int* pnKindOfClose_p) {
  LOG_ENTRY("-----CZundss::get_kind_of_close(.)");
  // Without a piece list there is nothing to rebuild from: the file stays.
  int nKind = ZUNDSS_CLOSE_NORMAL;
  if (m_pDirHeader != nullptr && list_is_empty()) {
    // Blocks of a first write that failed may lie in the file; the
    // dictation keeps its header blocks alone.
    LOG_INFO("empty piece list -> ZUNDSS_CLOSE_REBUILD");
    nKind = ZUNDSS_CLOSE_REBUILD;
  } else if (m_pDirHeader != nullptr) {
    DIR_ENTRY last;
    std::memset(&last, 0, sizeof last);
    nKind = ZUNDSS_CLOSE_REBUILD;
    bool bInOrder = true;
    const DWORD dwRecords = ZUNDSS_record_count(m_pDirHeader, dir_capacity());
    for (DWORD i = 0; i < dwRecords; ++i) {
      const DIR_ENTRY* pDirEntry = m_pDirHeader + i;
      if (!ZUNDSS_is_live(*pDirEntry)) {
        LOG_INFO("pDirEntry->Status & DIR_ENTRY_DELETED -> ZUNDSS_CLOSE_REBUILD");
        bInOrder = false;
        break;
      }
      // Each piece must start where the one before it ends: its last frame,
      // not the frame after it, so two pieces in file order still rebuild.
      if (pDirEntry->msStartPos != last.msEndPos) {
        LOG_INFO("pDirEntry->Startpos != pDirLast->Endpos -> ZUNDSS_CLOSE_REBUILD");
        bInOrder = false;
        break;
      }
      last = *pDirEntry;
    }
    // With no data block the right side wraps to 4294967295: a rebuild.
    if (bInOrder && last.EndBlock >= m_dwNrOfDataBlocks - 1) nKind = ZUNDSS_CLOSE_NORMAL;
  }
  *pnKindOfClose_p = nKind;
  LOG_VALUE("*pnKindOfClose_p", "%lu", static_cast<DWORD>(nKind));
}

FFD_ERROR CZundss::delete_directory_file() {
  LOG_ENTRY("-----CZundss::delete_directory_file(.)");
  // A read-only open has no directory file of its own; one that the open
  // set up before it turned the dictation read-only stays.
  if (m_bReadOnly) return FFD_NOERROR;
  LOG_VALUE("m_szDirFilePath", "%s", m_szDirFilePath);
  if (m_szDirFilePath[0] == '\0') return FFD_NOERROR;

  const bool bDeleted = ZUNDSS_retry([this] {
    LOG_VALUE("deleting file", "%s", m_szDirFilePath);
    if (DeleteFileA(m_szDirFilePath)) {
      m_szDirFilePath[0] = '\0';
      return true;
    }
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND) {
      // After a rebuild the file is gone already.
      LOG_INFO("ignoring file not found while deleting DIR file");
      return true;
    }
    LOG_ERROR(dwError, "delete DIR file try failed in delete_directory_file");
    return false;
  });
  if (bDeleted) return FFD_NOERROR;
  LOG_WARNING("delete DIR file failed in delete_directory_file");
  LOG_ERROR(FFD_FILE_IO_ERROR, "by delete_directory_file()");
  return FFD_FILE_IO_ERROR;
}
