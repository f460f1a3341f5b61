/* The Win32 subset that the driver calls, implemented on POSIX.
 *
 * Names, signatures, constants and error codes are those of Win32, so the
 * engine reads as it would on Windows. Every function reports failure the
 * Win32 way: a failure answer plus a thread-local code for GetLastError.
 *
 * Where Linux differs, the layer keeps what a Win32 caller relies on:
 * - Paths take '\' and '/' alike. A path holds at most MAX_PATH - 1 (259)
 *   characters, so that it fits a MAX_PATH buffer with its NUL; a longer
 *   one fails with ERROR_FILENAME_EXCED_RANGE before touching the disk.
 * - ENOENT is ERROR_FILE_NOT_FOUND when the folder exists and
 *   ERROR_PATH_NOT_FOUND when it does not.
 * - Handles are numbers of a registry, never addresses; NULL,
 *   INVALID_HANDLE_VALUE and closed handles fail with ERROR_INVALID_HANDLE.
 * - Share modes hold between handles and processes (read and write;
 *   FILE_SHARE_DELETE is accepted and has no effect: deleting or renaming
 *   an open file is always allowed).
 * - The owner's write bit is the read-only attribute: it refuses opening
 *   for writing, truncating and deleting, for root too.
 * - FILE_FLAG_DELETE_ON_CLOSE removes the file when that handle closes,
 *   if the name still names the same file.
 * - FILE_FLAG_OPEN_REPARSE_POINT opens the name itself, never what a link
 *   there leads to. Windows would hand out the link; here a symbolic link
 *   as the last component, or a file that has further (hard) links, is not
 *   opened at all: the call fails with ERROR_STOPPED_ON_SYMLINK. Links in
 *   the folders of the path are followed as always. CREATE_NEW never opens
 *   an existing name, link or not, with or without the flag. */
#ifndef WIN32COMPAT_WIN32_H
#define WIN32COMPAT_WIN32_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define WIN32COMPAT_API __attribute__((visibility("default")))
#define WINAPI
#define CALLBACK
#define APIENTRY

/* ---- types ---- */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef char CHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;

typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HDRVR;

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BYTE* LPBYTE;
typedef BOOL* LPBOOL;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;

typedef union {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef struct {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} UUID;
typedef UUID GUID;

typedef unsigned char* RPC_CSTR;
typedef LONG RPC_STATUS;

typedef struct {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[260];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

#pragma pack(push, 1)
typedef struct {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(sizeof(UUID) == 16, "UUID is 16 bytes");
static_assert(sizeof(ULARGE_INTEGER) == 8, "ULARGE_INTEGER is 8 bytes");
#else
_Static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
_Static_assert(sizeof(UUID) == 16, "UUID is 16 bytes");
#endif

/* ---- constants ---- */
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

#define HEAP_ZERO_MEMORY 0x00000008u

#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u

#define SEM_FAILCRITICALERRORS 0x0001u

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define DCB_NULL 0x0000u
#define DCB_WINDOW 0x0001u
#define DCB_TASK 0x0002u
#define DCB_FUNCTION 0x0003u
#define DCB_TYPEMASK 0x0007u

#define RPC_S_OK 0
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_ARG 87

/* ---- error codes ---- */
#define NO_ERROR 0u
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_INVALID_DRIVE 15u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_READY 21u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_EOF 38u
#define ERROR_BAD_NETPATH 53u
#define ERROR_NETWORK_ACCESS_DENIED 65u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_STOPPED_ON_SYMLINK 681u
#define ERROR_IO_DEVICE 1117u

#ifdef __cplusplus
extern "C" {
#endif

/* ---- last error ---- */
WIN32COMPAT_API DWORD GetLastError(void);
WIN32COMPAT_API void SetLastError(DWORD dwErrCode);

/* ---- files ----
 * Synchronous handles only (lpOverlapped NULL). ReadFile and WriteFile move
 * the whole count unless the end of the file or an error comes first; their
 * count pointer may be NULL. Reading at or past the end is TRUE with 0. */
/* hTemplateFile (NULL for none) is a file handle opened for reading whose
 * attributes a file that this call creates takes on: here its permission
 * bits, its owner and its group, given to the new file before the call
 * returns (it is owner-only until then). An owner that cannot be changed
 * stays the caller; a group that cannot be, takes the group bits away. The
 * template's attributes replace those of dwFlagsAndAttributes; an existing
 * file that the call opens keeps its own. */
WIN32COMPAT_API HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   void* lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                   HANDLE hTemplateFile);
WIN32COMPAT_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                              void* lpOverlapped);
WIN32COMPAT_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                               LPDWORD lpNumberOfBytesWritten, void* lpOverlapped);
WIN32COMPAT_API DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                     DWORD dwMoveMethod);
WIN32COMPAT_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
/* The file ends at the handle's position: longer (zeros) or shorter. The
 * handle needs write access; its position stays. */
WIN32COMPAT_API BOOL SetEndOfFile(HANDLE hFile);
WIN32COMPAT_API BOOL CloseHandle(HANDLE hObject);
WIN32COMPAT_API BOOL DeleteFileA(LPCSTR lpFileName);
WIN32COMPAT_API BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
/* MOVEFILE_REPLACE_EXISTING replaces a file of the new name in one step (a
 * folder or a read-only file is not replaced: ERROR_ACCESS_DENIED);
 * MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
 * MOVEFILE_COPY_ALLOWED is accepted, but nothing is copied: a move to
 * another file system fails with ERROR_NOT_SAME_DEVICE. */
WIN32COMPAT_API BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
/* Returns once the file's data written through any handle is on the disk;
 * the handle must have been opened for writing (else ERROR_ACCESS_DENIED). */
WIN32COMPAT_API BOOL FlushFileBuffers(HANDLE hFile);
WIN32COMPAT_API DWORD GetFileAttributesA(LPCSTR lpFileName);
/* The entries of a folder whose names match the last component of
 * lpFileName ('*' and '?', without case; "memo.*" also finds "memo"). No
 * match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND; the end of the list:
 * FALSE with ERROR_NO_MORE_FILES. A symbolic link is reported as itself,
 * with FILE_ATTRIBUTE_REPARSE_POINT; of the times only ftLastWriteTime is
 * filled in. */
WIN32COMPAT_API HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
WIN32COMPAT_API BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);
WIN32COMPAT_API BOOL FindClose(HANDLE hFindFile);
/* Not in Win32 (GetTempFileNameA's names can be guessed): creates and opens
 * a new file in the folder lpPathName (with or without a trailing
 * separator) under a name no one can predict: 32 hexadecimal digits of the
 * system's random generator followed by lpSuffix ("" for none). The file is
 * created exclusively (as CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: no
 * existing name or link is ever opened; a name taken by chance is drawn
 * again) and is readable and writable by its owner only (0600; the umask
 * can only take bits away). Access, share mode and flags are those of CreateFileA. The
 * full name, in the form lpPathName was given, goes to lpTempFileName, a
 * buffer of MAX_PATH characters. A name that would be longer than 259
 * characters fails with ERROR_FILENAME_EXCED_RANGE. */
WIN32COMPAT_API HANDLE CreateTempFileA(LPCSTR lpPathName, LPCSTR lpSuffix, DWORD dwDesiredAccess, DWORD dwShareMode,
                                       DWORD dwFlagsAndAttributes, LPSTR lpTempFileName);
/* NULL or "" asks about the current folder. */
WIN32COMPAT_API BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                                         ULARGE_INTEGER* lpTotalNumberOfBytes,
                                         ULARGE_INTEGER* lpTotalNumberOfFreeBytes);

/* ---- folders and modules ----
 * GetTempPathA answers TMPDIR (or /tmp) with a trailing '/';
 * GetSystemDirectoryA answers ZUNDSS_SYSTEM_DIR (or /etc/zundss) without
 * one. Both answer the length without the NUL when it fits, else the size
 * needed with the NUL. GetModuleFileNameA takes any address inside a module
 * as its HMODULE, NULL for the program. */
WIN32COMPAT_API DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
WIN32COMPAT_API UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
WIN32COMPAT_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WIN32COMPAT_API LPSTR PathFindExtensionA(LPCSTR pszPath);

/* ---- process ---- */
WIN32COMPAT_API UINT SetErrorMode(UINT uMode);
WIN32COMPAT_API void Sleep(DWORD dwMilliseconds);

/* ---- memory mappings ----
 * Only unnamed PAGE_READWRITE mappings on INVALID_HANDLE_VALUE (memory that
 * reads as zeros); view offsets are multiples of 64 KiB. */
WIN32COMPAT_API HANDLE CreateFileMappingA(HANDLE hFile, void* lpFileMappingAttributes, DWORD flProtect,
                                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
WIN32COMPAT_API LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
WIN32COMPAT_API BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
WIN32COMPAT_API BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

/* ---- process heap ----
 * HeapFree refuses (ERROR_INVALID_PARAMETER) a pointer that is not a live
 * block of HeapAlloc, instead of corrupting memory. */
WIN32COMPAT_API HANDLE GetProcessHeap(void);
WIN32COMPAT_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
WIN32COMPAT_API BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

/* ---- UUIDs ----
 * UuidToStringA gives "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case,
 * freed with RpcStringFreeA. */
WIN32COMPAT_API RPC_STATUS UuidCreate(UUID* Uuid);
WIN32COMPAT_API RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);
WIN32COMPAT_API RPC_STATUS RpcStringFreeA(RPC_CSTR* String);

/* ---- host callback ----
 * Only DCB_FUNCTION: the function is called synchronously and the answer is
 * TRUE; a null address or another type calls nothing and answers FALSE. */
typedef void (*DRVCALLBACK)(HDRVR hdrvr, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
WIN32COMPAT_API BOOL DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice, DWORD dwMsg, DWORD_PTR dwUser,
                                    DWORD_PTR dwParam1, DWORD_PTR dwParam2);

/* ---- the Microsoft C runtime's 15-bit generator (srand/rand) ----
 * One state per process, 1 until seeded; ms_rand answers 0..32767. */
WIN32COMPAT_API void ms_srand(unsigned seed);
WIN32COMPAT_API int ms_rand(void);

/* ---- the Microsoft C runtime's localtime_s ----
 * The local time of *sourceTime into *tmDest; 0, or EINVAL for a null
 * pointer or a time that has no local time (tmDest's fields then -1). */
WIN32COMPAT_API int ms_localtime_s(struct tm* tmDest, const time_t* sourceTime);

/* ---- strings ----
 * lstrcmpiA: <0, 0 or >0 as lpString1 sorts before, with or after
 * lpString2, letters compared without their case (ASCII; a null pointer
 * compares as the empty string). */
WIN32COMPAT_API int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

/* Marks a function or variable that a module exports
 * (__declspec(dllexport) on Windows). */
#define DECLSPEC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif /* WIN32COMPAT_WIN32_H */
