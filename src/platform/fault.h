// Internal side of the fault injection of win32_test.h.
#pragma once

#include <cstdint>

#include "win32.h"

namespace win32compat {

// Every function of the layer that tests can count; the ones before
// kFirstInfallible can also be made to fail.
enum class Call : unsigned {
  CreateFileA,
  ReadFile,
  WriteFile,
  SetFilePointer,
  GetFileSize,
  CloseHandle,
  DeleteFileA,
  MoveFileA,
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
  Count
};
constexpr Call kFirstInfallible = Call::SetErrorMode;

// Counts one call of `call`. True when an injected failure is due for it:
// the last error is then already set and the caller answers its failure
// value without doing anything else.
bool injected_failure(Call call);

// Just counts (for functions that cannot fail).
void count_call(Call call);

// The free-space figure set by the test, if any.
bool injected_free_space(uint64_t* bytes);

}  // namespace win32compat
