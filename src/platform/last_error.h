// The thread's last error and the translation of errno into Win32 codes.
#pragma once

#include "win32.h"

namespace win32compat {

void set_last_error(DWORD error);

// errno of a call that took no path.
DWORD error_from_errno(int error);

// errno of a call on `path` (native form). ENOENT becomes
// ERROR_FILE_NOT_FOUND when the folder that should hold `path` exists and
// ERROR_PATH_NOT_FOUND when it does not.
DWORD error_from_path_errno(int error, const char* path);

// Set the last error from errno (and `path`); return FALSE for brevity at
// the call sites.
BOOL fail_errno(int error);
BOOL fail_path_errno(int error, const char* path);
BOOL fail(DWORD error);

}  // namespace win32compat
