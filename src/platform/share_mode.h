// Win32 share modes between handles, in one process and across processes.
#pragma once

#include "win32.h"

namespace win32compat {

// Records on the open file description `fd` that it has the given access
// and denies what `share` does not allow, unless that conflicts with a
// handle already open on the same file. Answers NO_ERROR,
// ERROR_SHARING_VIOLATION, or the error of a failed lock call. `fd` must be
// open for reading. The record lives as long as the description.
DWORD claim_share_mode(int fd, bool read, bool write, DWORD share);

}  // namespace win32compat
