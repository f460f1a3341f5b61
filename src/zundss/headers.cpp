// Reading and judging the header blocks of a DSS or DS2 file, the audio
// format by compression id, and writing one header block.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "block_header.h"
#include "file_io.h"
#include "header_codec.h"
#include "sound_formats.h"
#include "zundss.h"
#include "zundss_log.h"

int64_t ZUNDSS_start_date_time_to_time_t(const DSS_FILEHEADER* pHeader_p) {
  LOG_ENTRY("-----ZUNDSS_start_date_time_to_time_t(..)");
  // Each pair is read on its own, as atoi reads a two-character string.
  auto pair = [](const char* p) {
    const char text[3] = {p[0], p[1], '\0'};
    return std::atoi(text);
  };
  struct tm t;
  std::memset(&t, 0, sizeof t);
  const int year = pair(pHeader_p->chStartDate);
  // Two-digit years: 80 to 99 are taken as 1980 to 1999, the others as 20xx.
  t.tm_year = (year >= 80 && year <= 99) ? year : year + 100;
  t.tm_mon = pair(pHeader_p->chStartDate + 2) - 1;
  t.tm_mday = pair(pHeader_p->chStartDate + 4);
  t.tm_hour = pair(pHeader_p->chStartTime);
  t.tm_min = pair(pHeader_p->chStartTime + 2);
  t.tm_sec = pair(pHeader_p->chStartTime + 4);
  // The digits are local time; whether daylight saving time was in force on
  // that day is for the C library to say.
  t.tm_isdst = -1;
  const time_t tValue = mktime(&t);
  if (tValue == static_cast<time_t>(-1) || tValue == 0) return static_cast<int64_t>(time(nullptr));
  return static_cast<int64_t>(tValue);
}

void CZundss::check_file_header() {
  LOG_ENTRY("-----CZundss::check_file_header");
  const char* id = header1()->selfidentifier;
  if (!ZUNDSS_is_selfidentifier(id)) ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT selfidentifier not dss");
  if (std::memcmp(id, "enc", 3) == 0) m_bEncrypted = TRUE;
}

void CZundss::set_initial_info_from_file() {
  LOG_ENTRY("-----CZundss::set_initial_info_from_file(void)");
  m_dwFileSize = GetFileSize(m_hFile, nullptr);
  if (m_dwFileSize == INVALID_FILE_SIZE) {
    LOG_ERROR(GetLastError(), "GetLastError() after GetFileSize()");
    m_dwFileSize = 0;
    throw FFD_FILE_IO_ERROR;
  }
  // A short first block is no failure: the rest of the block stays zero.
  if (ZUNDSS_read_file(m_hFile, m_pDssFileHeader, DSS_BLOCK_SIZE, nullptr) != 0) throw FFD_FILE_IO_ERROR;
  check_file_header();
  m_tStartDateTime = ZUNDSS_start_date_time_to_time_t(header1());
  m_tEndDateTime = m_tStartDateTime;
  const BYTE byNrOfHeaders = header1()->byNrOfHeaders;
  const DWORD dwLicenseeId = header1()->dwLicenseeId;
  LOG_VALUE("m_pDssFileHeader->byNrOfHeaders", "%ld", static_cast<DWORD>(byNrOfHeaders));
  LOG_VALUE("m_pDssFileHeader->dwLicenseeId", "%ld", dwLicenseeId);
  // The first header block counts itself: a count of 0 cannot describe a
  // file and would put data block 0 on top of the header.
  if (byNrOfHeaders == 0) {
    ZUNDSS_FAIL(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT byNrOfHeaders == 0");
  }
  m_bIsInstruction = FALSE;

  if (byNrOfHeaders >= 2) {
    if (ZUNDSS_read_file(m_hFile, m_pDssFileHeader_2_HWR2, DSS_BLOCK_SIZE, nullptr) != 0) throw FFD_FILE_IO_ERROR;
    if (dwLicenseeId == 3) {
      const auto* h2 = reinterpret_cast<const DSS_FILEHEADER_2*>(m_pDssFileHeader_2_HWR2);
      if (h2->wHeader2Id != 1) {
        HeapFree(GetProcessHeap(), 0, m_pDssFileHeader_2_HWR2);
        m_pDssFileHeader_2_HWR2 = nullptr;
      }
      m_pDssFileHeader_2 = nullptr;
    } else {
      m_pDssFileHeader_2 = m_pDssFileHeader_2_HWR2;
      m_pDssFileHeader_2_HWR2 = nullptr;
    }
  } else {
    LOG_INFO("No second fileheader of VINTREL existing");
    if (dwLicenseeId == 3 && header1()->wInstructionMark == DSS_INSTRUCTION_MARK) {
      LOG_INFO("File is an Instruction");
      m_bIsInstruction = TRUE;
    }
  }

  m_dwFirstDataBlockOffset = static_cast<DWORD>(byNrOfHeaders) * DSS_BLOCK_SIZE;
  if (byNrOfHeaders >= 2 && ZUNDSS_set_position_file(m_hFile, m_dwFirstDataBlockOffset, FILE_BEGIN) != 0) {
    throw FFD_FILE_IO_ERROR;
  }
  // Only an "enc" file carries encryption fields; any other keeps them zero,
  // so that no password can be accepted for it.
  if (m_bEncrypted) std::memcpy(&m_EncryptionInfo, &header1()->EncryptionInfo, sizeof m_EncryptionInfo);

  if (m_bNewFile) {
    ZUNDSS_set_block_compression_id(m_pDssDataBlock, compression_id_for_rate());
  } else {
    if (m_pDssFileHeader_2_HWR2 != nullptr) {
      ZUNDSS_set_block_compression_id(
          m_pDssDataBlock, reinterpret_cast<const DSS_FILEHEADER_2*>(m_pDssFileHeader_2_HWR2)->byCompressionId);
    }
    // Leading blocks without frames get no block number.
    while (read_next_datablock() == 0 && m_byFramesInBlock == 0) m_dwFirstDataBlockOffset += DSS_BLOCK_SIZE;
  }
  set_codingtype_and_sampleinfo();
}

void CZundss::set_codingtype_and_sampleinfo() {
  LOG_ENTRY("-----CZundss::set_codingtype_and_sampleinfo(void)");
  const ZUNDSS_SOUND_FORMAT* format = ZUNDSS_sound_format(ZUNDSS_block_compression_id(m_pDssDataBlock));
  if (format == nullptr) {
    ZUNDSS_FAIL(FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG invalid m_pDssDataBlock->byCompressionId");
  }
  m_ffdSampinfo.wCodingType = format->wCodingType;
  m_ffdSampinfo.wChannels = 1;
  m_ffdSampinfo.wBitsPerSample = 0;
  m_ffdSampinfo.dwSamplesPerSec = format->dwSamplesPerSec;
  m_ffdSampinfo.wBlockAlign = format->wBlockAlign;
  m_ffdSampinfo.dwAvgBytesPerSec = format->dwAvgBytesPerSec;
}

void CZundss::set_granularity_size() {
  LOG_ENTRY("-----CZundss::set_granularity_size(void)");
  if (m_ffdSampinfo.wCodingType == ZUNDSS_CODING_TRUESPEECH) {
    m_msGranularity = ZUNDSS_sound_format(2)->msGranularity;
  } else if (m_ffdSampinfo.wCodingType == ZUNDSS_CODING_DSS) {
    m_msGranularity = ZUNDSS_sound_format_for_rate(m_ffdSampinfo.dwSamplesPerSec).msGranularity;
  } else {
    LOG_ERROR(m_ffdSampinfo.wCodingType, "Wrong Coding Type");
  }
  LOG_VALUE("m_msGranularity", "%u", m_msGranularity);
}

FFD_ERROR CZundss::write_fileheader(int32_t nNrOfFileheader_p) {
  LOG_ENTRY("CZundss::write_fileheader(.)");
  LOG_PARAM("nNrOfFileheader_p", "%ld", nNrOfFileheader_p);
  if (m_bReadOnly) return FFD_ERROR_READ_ONLY;
  if (nNrOfFileheader_p < 1 || nNrOfFileheader_p > 3) return FFD_NOERROR;
  const DWORD dwOffset = static_cast<DWORD>(nNrOfFileheader_p - 1) * DSS_BLOCK_SIZE;
  DWORD dwError = ZUNDSS_set_position_file(m_hFile, dwOffset, FILE_BEGIN);
  if (dwError != 0) {
    LOG_ERROR(dwError, "by ZUNDSS_set_position_file() to file header");
    return FFD_FILE_IO_ERROR;
  }
  const BYTE* pBlock = nullptr;
  switch (nNrOfFileheader_p) {
    case 1:
      pBlock = m_pDssFileHeader;
      break;
    case 2:
      pBlock = m_pDssFileHeader_2_HWR2 != nullptr ? m_pDssFileHeader_2_HWR2 : m_pDssFileHeader_2;
      break;
    default:
      pBlock = m_pDssFileHeader_3;
      break;
  }
  if (pBlock == nullptr) return FFD_NOERROR;
  DWORD dwWritten = 0;
  dwError = ZUNDSS_write_file(m_hFile, pBlock, DSS_BLOCK_SIZE, &dwWritten);
  // A short write (a full disk) is a failed write of the header.
  if (dwError == 0 && dwWritten != DSS_BLOCK_SIZE) dwError = ERROR_DISK_FULL;
  if (dwError != 0) {
    LOG_ERROR(dwError, "by ZUNDSS_write_file() file header");
    return FFD_FILE_IO_ERROR;
  }
  return FFD_NOERROR;
}
