// Win32 path strings to native ones.
#pragma once

#include <cstddef>

#include "win32.h"

namespace win32compat {

// Longest path accepted, in characters: a path must fit a MAX_PATH buffer
// with its terminating NUL, as Win32's ANSI functions require.
constexpr size_t kMaxPathLength = MAX_PATH - 1;

// A path in native form, in a fixed buffer so that no call allocates.
struct NativePath {
  char text[MAX_PATH];
  const char* c_str() const { return text; }
};

// Copies `path` with '\' turned into '/'. Fails, with the last error set,
// for NULL (ERROR_INVALID_PARAMETER), an empty path (ERROR_PATH_NOT_FOUND)
// and a path longer than kMaxPathLength (ERROR_FILENAME_EXCED_RANGE).
bool to_native_path(LPCSTR path, NativePath* native);

// The folder that would hold `path`: all before its last component, "."
// for a bare name.
void parent_folder(const char* path, NativePath* parent);

}  // namespace win32compat
