// FFDBaseClass: the operation set of a file driver of this family, with the
// answers shared by every driver.
#pragma once

#include <cstdint>
#include <string>

#include "ffd.h"
#include "win32.h"

// Audio format of an open file, in the fields the host's FFD_AUDIO_INFO takes.
struct FFD_SAMPINFO {
  WORD wChannels;
  WORD wBitsPerSample;
  DWORD dwAvgBytesPerSec;
  DWORD dwSamplesPerSec;
  WORD wBlockAlign;  // bytes of one frame slot in the host's data
  BYTE byReserved1;
  WORD wCodingType;  // 0x10 or 0x20
  BYTE byReserved2;
};

// The base part's probe: tells whether a file can be created or opened,
// without leaving behind a file that it created. Answers the Win32 error.
DWORD ZUNFBASE_test_create_file(const char* lpszFilepath_p, DWORD dwDesiredAccess_p, DWORD dwShareMode_p,
                                DWORD dwCreationDistribution_p, DWORD dwFlagsAndAttributes_p);

class FFDBaseClass {
 public:
  FFDBaseClass();
  // Not virtual: an object is always destroyed through its concrete class.
  ~FFDBaseClass();

  FFDBaseClass(const FFDBaseClass&) = delete;
  FFDBaseClass& operator=(const FFDBaseClass&) = delete;

  // The operation set, in slot order; a derived class keeps the order.
  virtual FFD_ERROR FFDGetDSSEncrypted(FFD_BOOL* lpffdBool);
  virtual FFD_ERROR FFDGetCurrentPos(DWORD* lpffdCurrentPos);
  virtual FFD_ERROR FFDGetDictationFileSize(DWORD* lpffdDictationFileSize);
  virtual FFD_ERROR FFDGetGranularitySize(LPGRANULARITY_INFO lpffdGranuInfo);
  virtual FFD_ERROR FFDGetAudioInfo(FFD_AUDIO_INFO* lpAudioInfo, DWORD ffdBufferSize);
  virtual FFD_ERROR FFDGetSizeOfData(DWORD ffdLength, FFD_READ_INFO** plpcffdReadHandle);
  virtual FFD_ERROR FFDGetFileName(char* lpffdBuffer, DWORD ffdBufferSize);
  virtual FFD_ERROR FFDGetFilePath(char* lpffdBuffer, DWORD ffdBufferSize);
  virtual FFD_ERROR FFDGetSoundDataLength(DWORD* lpffdSoundDataLength);
  virtual FFD_ERROR FFDSetDiskspaceWarningTime(DWORD ffdWarningUnit);
  virtual FFD_ERROR FFDSetCallbackAddress(DWORD_PTR ffdCallbackAddress);
  virtual FFD_ERROR FFDAudioSeek(DWORD ffdSeekPos, DWORD* lpffdRealPos);
  virtual FFD_ERROR FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpInputString) = 0;
  virtual FFD_ERROR FFDClose() = 0;
  virtual FFD_ERROR FFDCreateFile(const char* lpFileName, DWORD ffdDesiredAccess, DWORD ffdCreation,
                                  FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams,
                                  FFD_ERROR* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx) = 0;
  virtual FFD_ERROR FFDReadData(FFD_READ_INFO* lpcffdReadHandle, DWORD ffdBufferSize, void* lpffdBuffer);
  virtual FFD_ERROR FFDWriteData(DWORD ffdMethod, DWORD ffdBufferSize, void* lpffdBuffer);
  virtual FFD_ERROR FFDDeleteData(DWORD ffdLength);
  virtual FFD_ERROR FFDUndoLast();
  virtual FFD_ERROR FFDStoreActualFileStatus();
  virtual FFD_ERROR FFDRestoreFileStatus();
  virtual FFD_ERROR FFDGetWfx(WAVEFORMATEX* lpWfx, DWORD ffdBufferSize);
  virtual FFD_ERROR FFDGetDownloadLength(DWORD* lpffdDownloadLength);
  virtual FFD_ERROR test_create_file(const char* lpszFilepath_p, DWORD* pdwLastError, DWORD dwDesiredAccess_p,
                                     DWORD dwShareMode_p, DWORD dwCreationDistribution_p, DWORD dwFlagsAndAttributes_p);
  virtual FFD_ERROR map_last_error_to_FFDError(DWORD dwLastError);

 public:
  // Members shared with the derived driver; open so that the engine's tests
  // can check them (hosts reach objects only through the function table).
  int64_t m_tStartDateTime;
  int64_t m_tEndDateTime;
  std::string m_cstrFilename;
  std::string m_cstrFilepath;
  FFD_SAMPINFO m_ffdSampinfo;
  FFD_CALLBACK_PARAMS m_ffdCallbackParams;
  BOOL m_bInstruction;
  DWORD m_dwSoundDataLength;
  DWORD m_dwDiskspaceWarningBytes;
  FFD_MILLISECONDS m_msLength;
  WAVEFORMATEX* m_pWfx;  // not owned; nothing in this driver sets it

 private:
  FFD_ERROR not_supported(const char* entry, const char* text);
  FFD_ERROR copy_string_out(const std::string& value, char* lpffdBuffer, DWORD ffdBufferSize, const char* size_format);
};
