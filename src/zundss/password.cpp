// The password of a dictation: protecting a file this open created, and
// unlocking an "enc" file with the salt and verifier stored in header 1.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "key_derivation.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

bool valid_encryption_type(WORD wType_p) {
  return wType_p == DSS_ENCRYPTION_AES128 || wType_p == DSS_ENCRYPTION_AES256;
}

// The working values of one call; none of them outlives it.
struct PasswordWork {
  BYTE bySalt[DSS_SALT_SIZE] = {0};
  BYTE bySaltedBlock[DSS_PASSWORD_BLOCK_SIZE] = {0};
  BYTE byKey[DSS_KEY256_SIZE] = {0};
  BYTE byVerifier[DSS_VERIFIER_SIZE] = {0};
  ~PasswordWork() { secure_zero(this, sizeof(*this)); }
};

// The password in force before a call on a new file, which a header 1 that
// cannot be written puts back.
struct PasswordInForce {
  BYTE byKey128[DSS_KEY128_SIZE] = {0};
  BYTE byKey256[DSS_KEY256_SIZE] = {0};
  BOOL bPasswordValid = FALSE;
  BOOL bEncrypted = FALSE;
  ~PasswordInForce() { secure_zero(this, sizeof(*this)); }
};

}  // namespace

void CZundss::forget_password() {
  // No key is left behind: the key members only count while m_bPasswordValid
  // is set, and that is cleared with them.
  secure_zero(m_byKey128, sizeof m_byKey128);
  secure_zero(m_byKey256, sizeof m_byKey256);
  m_bPasswordValid = FALSE;
}

bool CZundss::holds_audio() {
  // Written in this open, even by a write that failed part-way, or present
  // in the file: such blocks are plain and would stay so in an "enc" file.
  if (m_bDataWritten || m_dwNrOfDataBlocks != 0) return true;
  const DWORD dwFileSize = GetFileSize(m_hFile, nullptr);
  if (dwFileSize == INVALID_FILE_SIZE) {
    LOG_ERROR(GetLastError(), "GetLastError() after GetFileSize()");
    return true;
  }
  return dwFileSize > m_dwFirstDataBlockOffset;
}

FFD_ERROR CZundss::FFDSetDSSPassword(const char* lpffdDSSPasswd, BOOL bEncryption256) {
  LOG_ENTRY("-----CZundss::FFDSetDSSPassword(.)");
  if (lpffdDSSPasswd == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdDSSPasswd == NULL");
    return FFD_INVALID_PARAMETER;
  }

  // A new file takes the scheme the caller asks for; an existing one keeps its own.
  const WORD wType =
      m_bNewFile ? (bEncryption256 ? DSS_ENCRYPTION_AES256 : DSS_ENCRYPTION_AES128) : m_EncryptionInfo.wEncryptionType;
  if (!valid_encryption_type(wType)) {
    LOG_WARNING("invalid encryption type");
    return FFD_ERROR_WRONG_PASSWORD;
  }

  // Refused while the block cipher cannot work: an accepted password would
  // only lead to reads and writes that fail at every block.
  if (!cipher_available()) {
    LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD block cipher not available");
    forget_password();
    return FFD_ERROR_WRONG_PASSWORD;
  }

  PasswordWork work;
  if (m_bNewFile) {
    // An unpredictable salt: two dictations protected with one password never
    // share a key by chance, and no salt can be found by trying seeds.
    if (!draw_salt(work.bySalt)) {
      LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD no salt from RAND_bytes()");
      forget_password();
      return FFD_ERROR_WRONG_PASSWORD;
    }
  } else {
    std::memcpy(work.bySalt, m_EncryptionInfo.bySalt, DSS_SALT_SIZE);
  }
  make_salted_password_block(lpffdDSSPasswd, work.bySalt, work.bySaltedBlock);

  bool bDerived = false;
  if (wType == DSS_ENCRYPTION_AES128) {
    bDerived = EncryptionKeyGen128(work.bySaltedBlock, work.byKey, work.byVerifier);
    if (!bDerived) LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD EncryptionKeyGen128 failed");
  } else {
    KeyGenFailure failure;
    bDerived = EncryptionKeyGen256(work.bySaltedBlock, work.byKey, work.byVerifier, &failure);
    if (!bDerived) {
      char szText[200];
      std::snprintf(szText, sizeof szText, "EncryptionKeyGen256 failed at '%s' with 0x%08x",
                    failure.pszStep != nullptr ? failure.pszStep : "", failure.dwError);
      LOG_WARNING(szText);
      LOG_ERROR(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD EncryptionKeyGen256 failed");
    }
  }

  const bool bAccepted =
      bDerived && (m_bNewFile ? !holds_audio() : verifier_matches(work.byVerifier, m_EncryptionInfo.byVerifier));
  PasswordInForce previous;
  std::memcpy(previous.byKey128, m_byKey128, sizeof previous.byKey128);
  std::memcpy(previous.byKey256, m_byKey256, sizeof previous.byKey256);
  previous.bPasswordValid = m_bPasswordValid;
  previous.bEncrypted = m_bEncrypted;
  forget_password();
  if (!bAccepted) return FFD_ERROR_WRONG_PASSWORD;
  if (wType == DSS_ENCRYPTION_AES128) {
    std::memcpy(m_byKey128, work.byKey, DSS_KEY128_SIZE);
  } else {
    std::memcpy(m_byKey256, work.byKey, DSS_KEY256_SIZE);
  }

  if (!m_bNewFile) {
    m_bPasswordValid = TRUE;
    return FFD_NOERROR;
  }

  // New file: the scheme, salt and verifier go into header 1, which now
  // names the file "enc"; the rest of the header stays as the open wrote it.
  const DSS_ENCRYPTION_INFO previousInfo = m_EncryptionInfo;
  BYTE byPreviousHeader[DSS_BLOCK_SIZE];
  std::memcpy(byPreviousHeader, m_pDssFileHeader, DSS_BLOCK_SIZE);
  m_EncryptionInfo.wEncryptionType = wType;
  std::memcpy(m_EncryptionInfo.bySalt, work.bySalt, DSS_SALT_SIZE);
  std::memcpy(m_EncryptionInfo.byVerifier, work.byVerifier, DSS_VERIFIER_SIZE);
  std::memcpy(m_pDssFileHeader + offsetof(DSS_FILEHEADER, EncryptionInfo), &m_EncryptionInfo, sizeof m_EncryptionInfo);
  std::memcpy(m_pDssFileHeader + offsetof(DSS_FILEHEADER, selfidentifier), "enc", 3);
  m_bPasswordValid = TRUE;
  m_bEncrypted = TRUE;

  const FFD_ERROR ffdError = write_fileheader(1);
  if (ffdError != FFD_NOERROR) {
    LOG_ERROR(ffdError, "by write_fileheader() First Fileheader");
    // Not set after all: the host was told so. What was in force before
    // stays, header 1 and the flags alike, so that every block is written
    // as the header that the close writes says: in clear for a plain file,
    // enciphered under the earlier password for a protected one. Header 1
    // goes back on the disk as it was, as far as the disk lets us.
    m_EncryptionInfo = previousInfo;
    std::memcpy(m_pDssFileHeader, byPreviousHeader, DSS_BLOCK_SIZE);
    forget_password();
    std::memcpy(m_byKey128, previous.byKey128, sizeof m_byKey128);
    std::memcpy(m_byKey256, previous.byKey256, sizeof m_byKey256);
    m_bPasswordValid = previous.bPasswordValid;
    m_bEncrypted = previous.bEncrypted;
    if (ffdError == FFD_FILE_IO_ERROR && write_fileheader(1) != FFD_NOERROR)
      LOG_WARNING("First Fileheader not restored, the close writes it again");
    return ffdError;
  }
  return FFD_NOERROR;
}
