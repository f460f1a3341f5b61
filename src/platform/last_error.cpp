// GetLastError/SetLastError and the errno mapping every failing call uses.
#include "last_error.h"

#include <errno.h>
#include <sys/stat.h>

#include "paths.h"

namespace win32compat {
namespace {

// Each thread keeps its own code, so a failure on one thread cannot overwrite what another is
// about to read.
thread_local DWORD t_last_error = NO_ERROR;

}  // namespace

void set_last_error(DWORD error) { t_last_error = error; }

// Takes the errno value as an argument, so a caller that cleans up first must save errno before
// the cleanup can change it.
DWORD error_from_errno(int error) {
  switch (error) {
    case 0:
      return NO_ERROR;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:  // Windows refuses to open a folder as a file this way
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:
      return ERROR_IO_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return ERROR_NOT_READY;  // what Windows says for a drive without a medium
    // An errno without a case still yields a failure code, so a failed call never reports
    // NO_ERROR.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Only ENOENT is ambiguous, since the file or a folder above it may be missing. For "a/b/c.txt"
// the parent "a/b" is checked: if it is a folder, only the last component is missing.
DWORD error_from_path_errno(int error, const char* path) {
  if (error != ENOENT) return error_from_errno(error);
  NativePath parent;
  parent_folder(path, &parent);
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder. Any stat failure ends in
  // ERROR_PATH_NOT_FOUND.
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

BOOL fail_errno(int error) { return fail(error_from_errno(error)); }

BOOL fail_path_errno(int error, const char* path) { return fail(error_from_path_errno(error, path)); }

// The other fail helpers end here, so the code is stored before FALSE reaches the caller.
BOOL fail(DWORD error) {
  set_last_error(error);
  return FALSE;
}

}  // namespace win32compat

extern "C" {

DWORD GetLastError(void) { return win32compat::t_last_error; }

void SetLastError(DWORD dwErrCode) { win32compat::t_last_error = dwErrCode; }

}  // extern "C"
