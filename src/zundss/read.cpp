// Reading: the read handle for the current position, and the read itself.
#include <cstdint>

#include "zundss.h"
#include "zundss_log.h"

FFD_ERROR CZundss::FFDGetSizeOfData(DWORD ffdLength, FFD_READ_INFO** plpcffdReadHandle) {
  if (!ZUNDSS_LOG_ON()) return size_of_data_untraced(ffdLength, plpcffdReadHandle);
  LOG_ENTRY("-----CTOLV::FFDGetSizeOfData");
  LOG_PARAM("ffdLength", "%lu", ffdLength);
  LOG_VALUE("m_msLength", "%lu", m_msLength);
  LOG_VALUE("m_msCurrentPos", "%lu", m_msCurrentPos);
  LOG_VALUE("m_msGranularity", "%lu", m_msGranularity);
  if (plpcffdReadHandle == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER plpcffdReadHandle == NULL");
    return FFD_INVALID_PARAMETER;
  }
  if (m_msCurrentPos > m_msLength) {
    LOG_ERROR(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR");
    return FFD_INTERNAL_ERROR;
  }
  FFD_MILLISECONDS msDataLength = 0;
  FFD_ERROR ffdError = get_ms_from_bytes(ffdLength, &msDataLength);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_ms_from_bytes()");
    return ffdError;
  }
  // A read never goes past the end of the sound (summed without wrapping).
  if (static_cast<uint64_t>(m_msCurrentPos) + msDataLength > m_msLength) msDataLength = m_msLength - m_msCurrentPos;
  LOG_VALUE("msDataLength", "%lu", msDataLength);
  if (m_msGranularity == 0 || msDataLength % m_msGranularity != 0) {
    LOG_ERROR(FFD_GRANULARITY_ERROR,
              "FFD_GRANULARITY_ERROR (m_msGranularity == 0) || (msDataLength % m_msGranularity != 0)");
    return FFD_GRANULARITY_ERROR;
  }
  const DWORD dwSize = msDataLength / m_msGranularity * m_ffdSampinfo.wBlockAlign;
  ffdError = get_bytes_from_ms(m_msCurrentPos, &m_ReadInfo.RealStartPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_bytes_from_ms()");
    return ffdError;
  }
  *plpcffdReadHandle = &m_ReadInfo;
  m_ReadInfo.RealSizeInBytes = dwSize;
  m_ReadInfo.ValidSizeInBytes = dwSize;
  m_ReadInfo.RealEndPos = m_ReadInfo.RealStartPos + dwSize;
  LOG_VALUE("m_ReadInfo.RealSizeInBytes", "%lu", m_ReadInfo.RealSizeInBytes);
  LOG_VALUE("m_ReadInfo.ValidSizeInBytes", "%lu", m_ReadInfo.ValidSizeInBytes);
  LOG_VALUE("m_ReadInfo.RealStartPos", "%lu", m_ReadInfo.RealStartPos);
  LOG_VALUE("m_ReadInfo.RealEndPos", "%lu", m_ReadInfo.RealEndPos);
  return FFD_NOERROR;
}

FFD_ERROR CZundss::FFDReadData(FFD_READ_INFO* lpcffdReadHandle, DWORD ffdBufferSize, void* pFFDBuffer) {
  if (!ZUNDSS_LOG_ON()) return read_data_untraced(lpcffdReadHandle, ffdBufferSize, pFFDBuffer);
  LOG_ENTRY("-----CZundss::FFDReadData(...)");
  LOG_PARAM("ffdBufferSize", "%lu", ffdBufferSize);
  LOG_PARAM("pFFDBuffer", "%p", pFFDBuffer);
  LOG_PARAM("lpcffdReadHandle", "%p", static_cast<void*>(lpcffdReadHandle));
  if (lpcffdReadHandle != nullptr) {
    LOG_VALUE("lpcffdReadHandle->ValidSizeInBytes", "%lu", lpcffdReadHandle->ValidSizeInBytes);
    LOG_VALUE("lpcffdReadHandle->RealSizeInBytes", "%lu", lpcffdReadHandle->RealSizeInBytes);
    LOG_VALUE("lpcffdReadHandle->RealStartPos", "%lu", lpcffdReadHandle->RealStartPos);
    LOG_VALUE("lpcffdReadHandle->RealEndPos", "%lu", lpcffdReadHandle->RealEndPos);
  }
  LOG_VALUE("m_msGranularity", "%lu", m_msGranularity);
  LOG_VALUE("m_msCurrentPos", "%lu", m_msCurrentPos);

  if (lpcffdReadHandle == nullptr) {
    LOG_ERROR(FFD_INVALID_READ_HANDLE, "FFD_INVALID_READ_HANDLE");
    return FFD_INVALID_READ_HANDLE;
  }
  if (lpcffdReadHandle->RealSizeInBytes > ffdBufferSize) {
    LOG_ERROR(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW RealSizeInBytes > ffdBufferSize");
    return FFD_BUFFER_OVERFLOW;
  }
  if (pFFDBuffer == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER pFFDBuffer == NULL");
    return FFD_INVALID_PARAMETER;
  }
  if (m_bEncrypted && !m_bPasswordValid) {
    LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD");
    return FFD_ERROR_WRONG_PASSWORD;
  }
  FFD_MILLISECONDS msStartPos = 0;
  FFD_ERROR ffdError = get_ms_from_bytes(lpcffdReadHandle->RealStartPos, &msStartPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_ms_from_bytes()");
    return ffdError;
  }
  if (msStartPos != m_msCurrentPos) {
    LOG_ERROR(FFD_INVALID_POSITION, "FFD_INVALID_POSITION RealStartPos != m_msCurrentPos");
    return FFD_INVALID_POSITION;
  }
  FFD_MILLISECONDS msEndPos = 0;
  ffdError = get_ms_from_bytes(lpcffdReadHandle->RealEndPos, &msEndPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by get_ms_from_bytes()");
    return ffdError;
  }
  LOG_VALUE("msStartPos", "%lu", msStartPos);
  LOG_VALUE("msEndPos", "%lu", msEndPos);
  // A handle made before a delete may end past the sound that is left: it
  // would fill only part of its slots and carry the position past the end.
  // Every read passes here, so the position never passes the length.
  if (msEndPos < msStartPos || msEndPos > m_msLength) {
    LOG_VALUE("m_msLength", "%lu", m_msLength);
    LOG_ERROR(FFD_INVALID_POSITION, "FFD_INVALID_POSITION RealEndPos beyond the end of the sound");
    return FFD_INVALID_POSITION;
  }
  const FFD_MILLISECONDS msToRead = msEndPos - msStartPos;
  LOG_VALUE("msToRead", "%lu", msToRead);
  // The slots follow from the positions, the size check from the size field:
  // a handle whose fields disagree must not lead past the host's buffer.
  if (m_msGranularity != 0 &&
      static_cast<uint64_t>(msToRead / m_msGranularity) * m_ffdSampinfo.wBlockAlign > ffdBufferSize) {
    LOG_ERROR(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW RealEndPos - RealStartPos > ffdBufferSize");
    return FFD_BUFFER_OVERFLOW;
  }

  ffdError = go_to_position(m_msCurrentPos);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by go_to_position()");
    return ffdError;
  }
  ffdError = transfer_from_file_to_buffer(msToRead, pFFDBuffer);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by transfer_from_file_to_buffer(..)");
    return ffdError;
  }
  m_msCurrentPos += msToRead;
  m_msFilePointerPos = m_msCurrentPos;
  // The next read, if it starts in the block the reader stands on, takes it
  // from the buffer; if it starts where this one ended, it goes on from the
  // frame the delivery left it on.
  if (m_bReaderOnBlock && m_dwNextDataBlock != 0) m_dwResumeBlock = m_dwNextDataBlock - 1;
  m_ReadCursor.msPos = m_msCurrentPos;
  LOG_VALUE("m_msCurrentPos", "%lu", m_msCurrentPos);
  return FFD_NOERROR;
}
