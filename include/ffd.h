/*
 * ffd.h - the host's view of the DSS file driver.
 *
 * A host loads libzundss.so, looks up the data export FFD_Function_Table and
 * calls the driver's operations through its 24 slots. Every operation answers
 * with an FFD_ERROR; FFDCreateFile answers with the handle and reports its
 * outcome through lpffdError. The driver creates no threads and has no
 * locks: a host calls it from one thread at a time.
 *
 * Units. The host counts host bytes: a position or a size is a number of
 * frame slots times wBlockAlign (FFDGetAudioInfo), one coded frame per slot.
 * Sizes that are not whole slots are either cut down to whole slots (the
 * wished length of a read, a seek position) or refused with
 * FFD_GRANULARITY_ERROR (a write, a delete). By the dictation's compression
 * id a slot and a frame are:
 *
 *   rate      wBlockAlign  frame     frame bytes        ids    wCodingType
 *   12000 Hz  42           24 ms     41 (id 1: 41 or 9) 0, 1   0x20
 *    8000 Hz  42           36 ms     41                 4      0x20
 *   16000 Hz  57           16 ms     56                 6      0x20
 *    8000 Hz  25           30 ms     24 (id 3: 24 or 4) 2, 3   0x10
 *
 * A slot holds its frame from byte 0, then zeros; for ids 1 and 3 the slot's
 * last byte is 1. A frame is always shorter than its slot: the driver writes
 * the first 41 bytes of each 42-byte slot and the first 56 of each 57-byte
 * slot, and does not store the slot's last byte. New dictations are always
 * of coding type 0x20 (ids 0, 4 and 6, by rate); one of coding type 0x10 can
 * be read but not written.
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

/* Result codes: the driver answers with no other value. On a failure the
   out parameters keep what they held (a failed read may have filled a part
   of its buffer). */
#define FFD_NOERROR 0u
/* Save As: the new name is NULL, longer than 259 characters, has no
   extension or is that of a directory file (.DIR), or its folder does not
   exist. */
#define FFD_INVALID_PATH 1u
/* The handle is not that of an open dictation (never issued, or closed). */
#define FFD_INVALID_HANDLE 2u
/* Save As: the target's medium is write-protected. */
#define FFD_ERROR_WRITE_PROTECT 4u
/* Save As: the target may not be created (no access, or the file is in
   use). Also any operation but a query or a setter called from the host's
   callback on the dictation whose write is under way. */
#define FFD_ERROR_ACCESS_DENIED 5u
/* Save As: the target's drive has less room than the dictation had bytes
   when it was opened. (Writing is never refused for lack of space: the
   callback messages tell the host.) */
#define FFD_ERR_NOT_ENOUGH_DSPACE 6u
/* A new dictation or a Save As target names a file that exists. */
#define FFD_FILE_ALREADY_EXISTS 7u
/* FFDReadData: the read handle was made at another position; the position
   has moved since (a read, a seek, a write), so take a fresh one. */
#define FFD_INVALID_POSITION 11u
/* FFDReadData: the read handle is NULL. */
#define FFD_INVALID_READ_HANDLE 14u
/* The host's buffer is too small: for the read handle's RealSizeInBytes,
   for an FFD_AUDIO_INFO, or for a name or path with its terminating NUL (the
   buffer is left alone). */
#define FFD_BUFFER_OVERFLOW 15u
/* FFDWriteData, FFDDeleteData: a size that is not whole slots of
   wBlockAlign. */
#define FFD_GRANULARITY_ERROR 18u
/* FFDGetGranularitySize, always. */
#define FFD_NOT_SUPPORTED 19u
/* FFDUndoLast: the undone list could not be stored in the .DIR file. */
#define FFD_NOT_UNDOABLE 22u
/* Save As: the system answered "file not found" for the target. */
#define FFD_FILE_NOT_FOUND 23u
/* FFDUndoLast: no delete of the host's to undo (only the last one can be). */
#define FFD_NOTHING_TO_UNDO 24u
/* An argument out of range (access, creation, hDriver 0, a new dictation
   asked for read-only or without FFD_OPEN_INFO, a path without a file name)
   or a NULL pointer where the operation needs one. */
#define FFD_INVALID_PARAMETER 25u
/* The file is not a dictation (its first header says neither "dss", "ds2"
   nor "enc"; so also a new file named neither .DSS nor .DS2), a new
   16000 Hz dictation is not named .DS2, or the audio data is damaged where
   a read needs it. */
#define FFD_INVALID_FORMAT 26u
/* No memory, or the piece list is full (a new one holds 3,449 pieces) and
   an edit would need more; that edit is not made. */
#define FFD_ERROR_OUTOFMEMORY 27u
/* A file operation failed: the dictation does not exist or cannot be opened
   (also when another host has it open for writing), a read, write, flush,
   rename or delete failed, or the snapshot could not be written or read
   back. */
#define FFD_FILE_IO_ERROR 29u
/* The driver's own state does not hold together (the position and the piece
   list), or an unexpected failure inside it. */
#define FFD_INTERNAL_ERROR 32u
/* FFDRestoreFileStatus before any FFDStoreActualFileStatus. */
#define FFD_NO_STORED_FILE_STATUS 33u
/* From FFDCreateFile, with a handle: the dictation was asked for reading and
   writing and is open for reading only (a file of licensee 1 whose size is
   not whole 512-byte blocks). From a write, delete, undo, store or restore:
   the dictation is open for reading only. */
#define FFD_ERROR_READ_ONLY 34u
/* A new dictation's wFormatTag is not FFD_WAVE_FORMAT_DSS, the dictation's
   compression id is 5 or above 6, or a write to a dictation of coding type
   0x10. */
#define FFD_INVALID_FORMATTAG 35u
/* FFDSetDSSPassword: the password does not open the dictation, the dictation
   is not protected, or a new dictation has audio already. Reading or writing
   a protected dictation before its password is accepted. */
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
/* Messages sent to the host's callback (see FFDSetDiskspaceWarningTime) */
#define FIDM_DISKSPACE_WARNING 1020u
#define FIDM_OUT_OF_DISKSPACE 1021u

/* The only format tag a new file accepts. */
#define FFD_WAVE_FORMAT_DSS 0x20u

/* The host's callback record, copied at every open. */
typedef struct FFD_CALLBACK_PARAMS {
  uintptr_t hDriver;    /* the host's driver handle; must not be 0; the callback's first argument */
  uintptr_t dwCallback; /* a PFN_FFDHostCallback for the disk-space messages, or 0 for none */
  uintptr_t dwReserved; /* stored, never read */
  uintptr_t dwUser;     /* handed back in every callback */
} FFD_CALLBACK_PARAMS;

/* Format of a file to create (the wave-format layout; 16 bytes are read).
   The driver chooses the slot size and the data rate itself. */
typedef struct FFD_OPEN_INFO {
  uint16_t wFormatTag;      /* must be FFD_WAVE_FORMAT_DSS */
  uint16_t nChannels;       /* logged only */
  uint32_t nSamplesPerSec;  /* 8000 or 16000; anything else gives 12000 */
  uint32_t nAvgBytesPerSec; /* not read */
  uint16_t nBlockAlign;     /* logged only */
  uint16_t wBitsPerSample;  /* logged only */
} FFD_OPEN_INFO;

typedef struct FFD_OPEN_INFO_EX {
  uint32_t bIsInstruction; /* nonzero: create the new file as an instruction (one header
                              block); an existing file's own headers decide */
} FFD_OPEN_INFO_EX;

/* The read handle (FFDGetSizeOfData), in host bytes. It belongs to the
   driver; the host reads it and passes it back unchanged. */
typedef struct FFD_READ_INFO {
  uint32_t RealSizeInBytes;  /* what the read delivers: whole slots */
  uint32_t ValidSizeInBytes; /* the same */
  uint32_t RealStartPos;     /* where it starts: the current position */
  uint32_t RealEndPos;       /* RealStartPos + RealSizeInBytes: the position after the read */
} FFD_READ_INFO;

/* The audio format (FFDGetAudioInfo), 26 bytes. */
#pragma pack(push, 1)
typedef struct FFD_AUDIO_INFO {
  uint32_t dwReserved;       /* left as it was */
  uint16_t wChannels;        /* 1 */
  uint16_t wBitsPerSample;   /* 0: the frames are coded */
  uint32_t dwAvgBytesPerSec; /* host bytes per second: 1750, 1167, 3563 or 834 */
  uint32_t dwSamplesPerSec;  /* 12000, 8000 or 16000 */
  uint16_t wBlockAlign;      /* bytes of one frame slot: 42, 57 or 25 (the table at the top) */
  uint16_t wReserved;        /* left as it was */
  uint8_t byReserved1;       /* 0 */
  uint8_t byUnused;          /* left as it was */
  uint16_t wCodingType;      /* 0x20, or 0x10 (8000 Hz, 25-byte slots, read only) */
  uint8_t byReserved2;       /* 0 */
  uint8_t byReserved3;       /* 0 */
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

/* Slot function types, with what each operation does. Positions and sizes
   are host bytes (whole slots of wBlockAlign); an out parameter is written
   only on success; a NULL out pointer answers FFD_INVALID_PARAMETER. */

/* The current position, 0 after the open; moved by FFDAudioSeek,
   FFDReadData and FFDWriteData, and by FFDRestoreFileStatus only when the
   restored sound ends before it (to its end). */
typedef FFD_ERROR (*PFN_FFDGetCurrentPos)(FFD_HANDLE, uint32_t* lpffdCurrentPos);
/* The size of the dictation file in bytes as it was when it was opened; not
   updated by writes. */
typedef FFD_ERROR (*PFN_FFDGetDictationFileSize)(FFD_HANDLE, uint32_t* lpffdDictationFileSize);
/* Always FFD_NOT_SUPPORTED; the record is not touched. */
typedef FFD_ERROR (*PFN_FFDGetGranularitySize)(FFD_HANDLE, LPGRANULARITY_INFO lpffdGranuInfo);
/* Fills the audio format (ffdBufferSize: the record's size, at least
   sizeof(FFD_AUDIO_INFO), else FFD_BUFFER_OVERFLOW). */
typedef FFD_ERROR (*PFN_FFDGetAudioInfo)(FFD_HANDLE, FFD_AUDIO_INFO* lpAudioInfo, uint32_t ffdBufferSize);
/* Makes the read handle for the next FFDReadData: ffdLength (host bytes
   wished) is cut down to whole slots and to what remains after the current
   position, so at the end of the sound it gives a handle of size 0. The
   handle is the driver's own record, one per open dictation: the host does
   not free it, and it serves one read at the position where it was made (it
   is fetched anew before every read; the next FFDGetSizeOfData overwrites it,
   FFDClose ends it). */
typedef FFD_ERROR (*PFN_FFDGetSizeOfData)(FFD_HANDLE, uint32_t ffdLength, FFD_READ_INFO** plpcffdReadHandle);
/* The dictation's file name with extension, NUL-terminated; ffdBufferSize
   counts the NUL (too small: FFD_BUFFER_OVERFLOW, the buffer untouched). */
typedef FFD_ERROR (*PFN_FFDGetFileName)(FFD_HANDLE, char* lpffdBuffer, uint32_t ffdBufferSize);
/* The dictation's folder, ending in its separator; as FFDGetFileName. */
typedef FFD_ERROR (*PFN_FFDGetFilePath)(FFD_HANDLE, char* lpffdBuffer, uint32_t ffdBufferSize);
/* The length of the sound (the live pieces), in host bytes. */
typedef FFD_ERROR (*PFN_FFDGetSoundDataLength)(FFD_HANDLE, uint32_t* lpffdSoundDataLength);
/* The disk-space warning margin W, in bytes (despite the name, not a time;
   nothing converts it; 0 turns the warning off). While a callback address
   is set, before and after every write the driver takes the free space F of the dictation's folder and
   N = 2 x (.DIR size + FFDGetDictationFileSize + bytes to write) + 10 MiB:
   F <= N sends FIDM_OUT_OF_DISKSPACE (dw1 = W) at every such check; else
   F < N + 3 x W sends FIDM_DISKSPACE_WARNING (dw1 = (F - N) / 3) once, until
   F has risen above N + 3 x W. dw2 is 0. The write goes on either way. */
typedef FFD_ERROR (*PFN_FFDSetDiskspaceWarningTime)(FFD_HANDLE, uint32_t ffdWarningUnit);
/* Replaces dwCallback of the open's FFD_CALLBACK_PARAMS: a
   PFN_FFDHostCallback, or 0 for no disk-space messages. */
typedef FFD_ERROR (*PFN_FFDSetCallbackAddress)(FFD_HANDLE, uintptr_t ffdCallbackAddress);
/* Moves the current position to ffdSeekPos, lowered to a whole frame; at or
   past the end of the sound it lands on the end. *lpffdRealPos: where it
   landed. The next read positions itself there. */
typedef FFD_ERROR (*PFN_FFDAudioSeek)(FFD_HANDLE, uint32_t ffdSeekPos, uint32_t* lpffdRealPos);
/* Writes the current sound into a new file lpNewName, compacted (the live
   pieces in order, no .DIR), and goes on with the dictation as before. A name
   without a folder goes into the dictation's folder; it needs an extension,
   not .DIR (FFD_INVALID_PATH); the file must not exist
   (FFD_FILE_ALREADY_EXISTS). A copy that fails part-way is removed. A
   protected dictation's copy opens with the same password. */
typedef FFD_ERROR (*PFN_FFDSaveAs)(FFD_HANDLE, const char* lpNewName);
/* Finalises the header (length, end date and time) and, when the pieces no
   longer lie in the file's own order, rebuilds the file; removes the .DIR
   and the stored file status. The handle is invalid afterwards whatever the
   answer. */
typedef FFD_ERROR (*PFN_FFDClose)(FFD_HANDLE);
/* Opens an existing dictation (FFD_OPEN_EXISTING; lpddiOpenInfo is not read)
   or creates a new one (FFD_CREATE_NEW, FFD_ACCESS_READWRITE, lpddiOpenInfo
   required; the name must not exist and must end in .DSS or .DS2, .DS2 at
   16000 Hz). ffdCallbackParams.hDriver must not be 0; pffdOpenInfoEx is read
   at every open. Answers the handle, or 0; *lpffdError (which must be
   writable) says why, or FFD_NOERROR, or FFD_ERROR_READ_ONLY with a handle
   (see there). While a dictation is open for reading and writing, its .DIR
   file lies beside it and no other host may open it for writing. */
typedef FFD_HANDLE (*PFN_FFDCreateFile)(const char* lpFileName, uint32_t ffdDesiredAccess, uint32_t ffdCreation,
                                        FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams,
                                        FFD_ERROR* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx);
/* Delivers the read handle's RealSizeInBytes into lpffdBuffer (ffdBufferSize
   at least that), one frame per slot, and advances the position by as much.
   The handle must be the one FFDGetSizeOfData gave at the current position
   (else FFD_INVALID_POSITION). A protected dictation needs its password
   first. */
typedef FFD_ERROR (*PFN_FFDReadData)(FFD_HANDLE, FFD_READ_INFO* lpcffdReadHandle, uint32_t ffdBufferSize,
                                     void* lpffdBuffer);
/* Stores ffdBufferSize bytes of slots (whole slots of wBlockAlign; of each
   slot the first 41 or 56 bytes) at the current position: inserted, or, with
   FFD_METHOD_OVERWRITE, over as much of the sound that follows. The position
   moves behind the new sound. 0 bytes does nothing. Disk-space messages: see
   FFDSetDiskspaceWarningTime. */
typedef FFD_ERROR (*PFN_FFDWriteData)(FFD_HANDLE, uint32_t ffdMethod, uint32_t ffdBufferSize, void* lpffdBuffer);
/* Deletes ffdLength bytes (whole slots) of sound from the current position
   on, at most to the end; the position stays. The last such delete can be
   undone. */
typedef FFD_ERROR (*PFN_FFDDeleteData)(FFD_HANDLE, uint32_t ffdLength);
/* Brings back what the last FFDDeleteData removed; the position stays. */
typedef FFD_ERROR (*PFN_FFDUndoLast)(FFD_HANDLE);
/* Keeps the current piece list (not the audio) in a snapshot file in the
   temporary folder, replacing an earlier one; FFDClose removes it. */
typedef FFD_ERROR (*PFN_FFDStoreActualFileStatus)(FFD_HANDLE);
/* Puts the stored piece list back (the snapshot stays, and can be restored
   again) and stores it in the .DIR file at once, as every edit does; when
   that fails, the list stays as it was. */
typedef FFD_ERROR (*PFN_FFDRestoreFileStatus)(FFD_HANDLE);
/* A new dictation (created by this open): protects it with lpffdDSSPasswd,
   AES-256 when bEncryption256 is nonzero, else AES-128. Set it before the
   first FFDWriteData (afterwards: FFD_ERROR_WRONG_PASSWORD); setting it
   again before then replaces it. A call whose header cannot be written
   leaves the protection that was in force before it (none, or the earlier
   password). An existing protected dictation: opens it for reading and
   writing its audio when the password is right (bEncryption256 is not looked
   at). Only the first 16 bytes of the password count; the empty password is
   a password like any other. */
typedef FFD_ERROR (*PFN_FFDSetDSSPassword)(FFD_HANDLE, const char* lpffdDSSPasswd, int32_t bEncryption256);
/* *lpffdBool: 1 when the dictation is protected by a password, else 0. */
typedef FFD_ERROR (*PFN_FFDGetDSSEncrypted)(FFD_HANDLE, FFD_BOOL* lpffdBool);

/* The library entry, also exported: (module instance, reason, reserved). */
typedef int32_t (*PFN_DllMain)(void* hinstDLL, uint32_t fdwReason, void* lpvReserved);

/* The host's callback for the disk-space messages, called synchronously
   inside FFDWriteData with the hDriver and dwUser of FFD_CALLBACK_PARAMS.
   On that dictation it may use the queries and the two setters; any other
   operation on it answers FFD_ERROR_ACCESS_DENIED. */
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
