/*
 * ffd.h - the host's view of the DSS file driver.
 *
 * A host loads libzundss.so, looks up the data export FFD_Function_Table and
 * calls the driver's operations through its 24 slots. Every operation answers
 * with an FFD_ERROR; FFDCreateFile answers with the handle and reports its
 * outcome through lpffdError.
 *
 * Values that carry an address (handles, table slots, the callback fields)
 * are pointer-sized, so the 32-bit layouts hold on a 32-bit build and a
 * 64-bit build loses no bits.
 */
#ifndef FFD_H
#define FFD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t FFD_ERROR;
typedef uint32_t FFD_MILLISECONDS;
typedef uintptr_t FFD_HANDLE;
typedef int32_t FFD_BOOL;

/* Result codes: the driver answers with no other value. */
#define FFD_NOERROR 0u
#define FFD_INVALID_PATH 1u
#define FFD_INVALID_HANDLE 2u
#define FFD_ERROR_WRITE_PROTECT 4u
#define FFD_ERROR_ACCESS_DENIED 5u
#define FFD_ERR_NOT_ENOUGH_DSPACE 6u
#define FFD_FILE_ALREADY_EXISTS 7u
#define FFD_INVALID_POSITION 11u
#define FFD_INVALID_READ_HANDLE 14u
#define FFD_BUFFER_OVERFLOW 15u
#define FFD_GRANULARITY_ERROR 18u
#define FFD_NOT_SUPPORTED 19u
#define FFD_NOT_UNDOABLE 22u
#define FFD_FILE_NOT_FOUND 23u
#define FFD_NOTHING_TO_UNDO 24u
#define FFD_INVALID_PARAMETER 25u
#define FFD_INVALID_FORMAT 26u
#define FFD_ERROR_OUTOFMEMORY 27u
#define FFD_FILE_IO_ERROR 29u
#define FFD_INTERNAL_ERROR 32u
#define FFD_NO_STORED_FILE_STATUS 33u
#define FFD_ERROR_READ_ONLY 34u
#define FFD_INVALID_FORMATTAG 35u
#define FFD_ERROR_WRONG_PASSWORD 40u

/* ffdDesiredAccess */
#define FFD_ACCESS_READONLY 1u
#define FFD_ACCESS_READWRITE 2u
/* ffdCreation */
#define FFD_CREATE_NEW 1u
#define FFD_OPEN_EXISTING 2u
/* ffdMethod of FFDWriteData: FFD_METHOD_OVERWRITE, anything else inserts */
#define FFD_METHOD_INSERT 1u
#define FFD_METHOD_OVERWRITE 2u
/* Messages sent to the host's callback */
#define FIDM_DISKSPACE_WARNING 1020u
#define FIDM_OUT_OF_DISKSPACE 1021u

/* The only format tag a new file accepts. */
#define FFD_WAVE_FORMAT_DSS 0x20u

/* The host's callback record, copied at every open. */
typedef struct FFD_CALLBACK_PARAMS {
  uintptr_t hDriver;    /* the host's driver handle; must not be 0 */
  uintptr_t dwCallback; /* function called with the disk-space messages */
  uintptr_t dwReserved; /* stored, never read */
  uintptr_t dwUser;     /* handed back in every callback */
} FFD_CALLBACK_PARAMS;

/* Format of a file to create (the wave-format layout; 16 bytes are read). */
typedef struct FFD_OPEN_INFO {
  uint16_t wFormatTag; /* must be FFD_WAVE_FORMAT_DSS */
  uint16_t nChannels;
  uint32_t nSamplesPerSec; /* 8000 or 16000; anything else gives 12000 */
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
} FFD_OPEN_INFO;

typedef struct FFD_OPEN_INFO_EX {
  uint32_t bIsInstruction; /* nonzero: create the new file as an instruction */
} FFD_OPEN_INFO_EX;

/* The read handle: host byte counts and positions. */
typedef struct FFD_READ_INFO {
  uint32_t RealSizeInBytes;
  uint32_t ValidSizeInBytes;
  uint32_t RealStartPos;
  uint32_t RealEndPos;
} FFD_READ_INFO;

#pragma pack(push, 1)
typedef struct FFD_AUDIO_INFO {
  uint32_t dwReserved;
  uint16_t wChannels;
  uint16_t wBitsPerSample;
  uint32_t dwAvgBytesPerSec;
  uint32_t dwSamplesPerSec;
  uint16_t wBlockAlign;
  uint16_t wReserved;
  uint8_t byReserved1;
  uint8_t byUnused;
  uint16_t wCodingType;
  uint8_t byReserved2;
  uint8_t byReserved3;
} FFD_AUDIO_INFO;
#pragma pack(pop)

/* No operation of this driver fills a granularity record. */
typedef struct GRANULARITY_INFO GRANULARITY_INFO;
typedef GRANULARITY_INFO* LPGRANULARITY_INFO;

/* Slots of FFD_Function_Table. */
enum {
  FFD_SLOT_GET_CURRENT_POS = 0,
  FFD_SLOT_GET_DICTATION_FILE_SIZE = 1,
  FFD_SLOT_GET_GRANULARITY_SIZE = 2,
  FFD_SLOT_GET_AUDIO_INFO = 3,
  FFD_SLOT_GET_SIZE_OF_DATA = 4,
  FFD_SLOT_GET_FILE_NAME = 5,
  FFD_SLOT_GET_FILE_PATH = 6,
  FFD_SLOT_GET_SOUND_DATA_LENGTH = 7,
  FFD_SLOT_SET_DISKSPACE_WARNING_TIME = 8,
  FFD_SLOT_SET_CALLBACK_ADDRESS = 9,
  FFD_SLOT_AUDIO_SEEK = 10,
  FFD_SLOT_SAVE_AS = 11,
  FFD_SLOT_CLOSE = 12,
  FFD_SLOT_CREATE_FILE = 13,
  FFD_SLOT_READ_DATA = 14,
  FFD_SLOT_WRITE_DATA = 15,
  FFD_SLOT_DELETE_DATA = 16,
  FFD_SLOT_UNDO_LAST = 17,
  FFD_SLOT_STORE_ACTUAL_FILE_STATUS = 18,
  FFD_SLOT_RESTORE_FILE_STATUS = 19,
  FFD_SLOT_RESERVED_20 = 20,
  FFD_SLOT_RESERVED_21 = 21,
  FFD_SLOT_SET_DSS_PASSWORD = 22,
  FFD_SLOT_GET_DSS_ENCRYPTED = 23,
  FFD_TABLE_SLOTS = 24
};

typedef uintptr_t FFD_FUNCTION_TABLE[FFD_TABLE_SLOTS];

/* Slot function types. */
typedef FFD_ERROR (*PFN_FFDGetCurrentPos)(FFD_HANDLE, uint32_t* lpffdCurrentPos);
typedef FFD_ERROR (*PFN_FFDGetDictationFileSize)(FFD_HANDLE, uint32_t* lpffdDictationFileSize);
typedef FFD_ERROR (*PFN_FFDGetGranularitySize)(FFD_HANDLE, LPGRANULARITY_INFO lpffdGranuInfo);
typedef FFD_ERROR (*PFN_FFDGetAudioInfo)(FFD_HANDLE, FFD_AUDIO_INFO* lpAudioInfo, uint32_t ffdBufferSize);
typedef FFD_ERROR (*PFN_FFDGetSizeOfData)(FFD_HANDLE, uint32_t ffdLength, FFD_READ_INFO** plpcffdReadHandle);
typedef FFD_ERROR (*PFN_FFDGetFileName)(FFD_HANDLE, char* lpffdBuffer, uint32_t ffdBufferSize);
typedef FFD_ERROR (*PFN_FFDGetFilePath)(FFD_HANDLE, char* lpffdBuffer, uint32_t ffdBufferSize);
typedef FFD_ERROR (*PFN_FFDGetSoundDataLength)(FFD_HANDLE, uint32_t* lpffdSoundDataLength);
typedef FFD_ERROR (*PFN_FFDSetDiskspaceWarningTime)(FFD_HANDLE, uint32_t ffdWarningUnit);
typedef FFD_ERROR (*PFN_FFDSetCallbackAddress)(FFD_HANDLE, uintptr_t ffdCallbackAddress);
typedef FFD_ERROR (*PFN_FFDAudioSeek)(FFD_HANDLE, uint32_t ffdSeekPos, uint32_t* lpffdRealPos);
typedef FFD_ERROR (*PFN_FFDSaveAs)(FFD_HANDLE, const char* lpNewName);
typedef FFD_ERROR (*PFN_FFDClose)(FFD_HANDLE);
typedef FFD_HANDLE (*PFN_FFDCreateFile)(const char* lpFileName, uint32_t ffdDesiredAccess, uint32_t ffdCreation,
                                        FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams,
                                        FFD_ERROR* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx);
typedef FFD_ERROR (*PFN_FFDReadData)(FFD_HANDLE, FFD_READ_INFO* lpcffdReadHandle, uint32_t ffdBufferSize,
                                     void* lpffdBuffer);
typedef FFD_ERROR (*PFN_FFDWriteData)(FFD_HANDLE, uint32_t ffdMethod, uint32_t ffdBufferSize, void* lpffdBuffer);
typedef FFD_ERROR (*PFN_FFDDeleteData)(FFD_HANDLE, uint32_t ffdLength);
typedef FFD_ERROR (*PFN_FFDUndoLast)(FFD_HANDLE);
typedef FFD_ERROR (*PFN_FFDStoreActualFileStatus)(FFD_HANDLE);
typedef FFD_ERROR (*PFN_FFDRestoreFileStatus)(FFD_HANDLE);
typedef FFD_ERROR (*PFN_FFDSetDSSPassword)(FFD_HANDLE, const char* lpffdDSSPasswd, int32_t bEncryption256);
typedef FFD_ERROR (*PFN_FFDGetDSSEncrypted)(FFD_HANDLE, FFD_BOOL* lpffdBool);

/* The library entry, also exported: (module instance, reason, reserved). */
typedef int32_t (*PFN_DllMain)(void* hinstDLL, uint32_t fdwReason, void* lpvReserved);

/* The host's callback for the disk-space messages. */
typedef void (*PFN_FFDHostCallback)(void* hDriver, uint32_t uMsg, uintptr_t dwUser, uintptr_t dw1, uintptr_t dw2);

#ifdef __cplusplus
}
#endif

/* Layouts the host relies on. */
#ifdef __cplusplus
#define FFD_STATIC_ASSERT static_assert
#else
#define FFD_STATIC_ASSERT _Static_assert
#endif
FFD_STATIC_ASSERT(sizeof(FFD_OPEN_INFO) == 16, "FFD_OPEN_INFO is 16 bytes");
FFD_STATIC_ASSERT(offsetof(FFD_OPEN_INFO, nSamplesPerSec) == 4, "nSamplesPerSec at 4");
FFD_STATIC_ASSERT(offsetof(FFD_OPEN_INFO, nBlockAlign) == 12, "nBlockAlign at 12");
FFD_STATIC_ASSERT(offsetof(FFD_OPEN_INFO, wBitsPerSample) == 14, "wBitsPerSample at 14");
FFD_STATIC_ASSERT(sizeof(FFD_OPEN_INFO_EX) == 4, "FFD_OPEN_INFO_EX is one u32");
FFD_STATIC_ASSERT(sizeof(FFD_READ_INFO) == 16, "FFD_READ_INFO is 16 bytes");
FFD_STATIC_ASSERT(sizeof(FFD_AUDIO_INFO) == 26, "FFD_AUDIO_INFO is 26 bytes");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, wBlockAlign) == 16, "wBlockAlign at 16");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, byReserved1) == 20, "byReserved1 at 20");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, wCodingType) == 22, "wCodingType at 22");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, byReserved3) == 25, "byReserved3 at 25");
FFD_STATIC_ASSERT(sizeof(FFD_CALLBACK_PARAMS) == 4 * sizeof(uintptr_t), "FFD_CALLBACK_PARAMS has four fields");
FFD_STATIC_ASSERT(sizeof(FFD_FUNCTION_TABLE) == FFD_TABLE_SLOTS * sizeof(uintptr_t), "24 slots");
#if UINTPTR_MAX == 0xFFFFFFFFu
FFD_STATIC_ASSERT(sizeof(FFD_CALLBACK_PARAMS) == 16, "16 bytes on a 32-bit build");
FFD_STATIC_ASSERT(sizeof(FFD_FUNCTION_TABLE) == 96, "24 slots of 32 bits");
#endif

#endif /* FFD_H */
