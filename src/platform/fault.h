// Internal side of the fault injection of win32_test.h.
#pragma once

#include <cstdint>

#include "win32.h"

namespace win32compat {

// Every function of the layer that tests can count; the ones before
// kFirstInfallible can also be made to fail.
enum class Call : unsigned {
  CreateFileA,
  CreateTempFileA,
  ReadFile,
  WriteFile,
  SetFilePointer,
  GetFileSize,
  CloseHandle,
  DeleteFileA,
  MoveFileA,
  SetEndOfFile,
  MoveFileExA,
  FlushFileBuffers,
  FindFirstFileA,
  FindNextFileA,
  FindClose,
  GetFileAttributesA,
  GetDiskFreeSpaceExA,
  GetTempPathA,
  GetSystemDirectoryA,
  GetModuleFileNameA,
  CreateFileMappingA,
  MapViewOfFile,
  UnmapViewOfFile,
  FlushViewOfFile,
  GetProcessHeap,
  HeapAlloc,
  HeapFree,
  UuidCreate,
  UuidToStringA,
  RpcStringFreeA,
  DriverCallback,
  SetErrorMode,
  Sleep,
  PathFindExtensionA,
  ms_srand,
  ms_rand,
  ms_localtime_s,
  lstrcmpiA,
  Count
};
constexpr Call kFirstInfallible = Call::SetErrorMode;

// Counts one call of `call`. True when an injected failure is due for it:
// the last error is then already set and the caller answers its failure
// value without doing anything else.
bool injected_failure(Call call);

// As injected_failure, for WriteFile: also answers a due short write, which
// writes at most *bytes and then fails with *error.
enum class Fault { None, Fail, Short };
Fault injected_write_fault(DWORD* bytes, DWORD* error);

// Just counts (for functions that cannot fail); runs a test's action that
// is due on this call, like injected_failure.
void count_call(Call call);

// The crash point's hook. Every call that changes the disk (creates,
// truncates, writes, flushes, renames or deletes a file) calls it once,
// after its injected failure and its argument checks, immediately before
// the system call that changes anything: it counts the change and, when the
// crash point of win32test_crash_at is due, kills the process (SIGKILL).
void before_disk_change();

// The free-space figure set by the test, if any.
bool injected_free_space(uint64_t* bytes);

}  // namespace win32compat
