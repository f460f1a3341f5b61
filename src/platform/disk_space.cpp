// GetDiskFreeSpaceExA.
#include <errno.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "fault.h"
#include "last_error.h"
#include "paths.h"

using namespace win32compat;

extern "C" {

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                         ULARGE_INTEGER* lpTotalNumberOfBytes, ULARGE_INTEGER* lpTotalNumberOfFreeBytes) {
  if (injected_failure(Call::GetDiskFreeSpaceExA)) return FALSE;
  // No folder, or an empty one (a bare file name split into its parts),
  // means the current folder.
  NativePath path;
  if (lpDirectoryName == nullptr || lpDirectoryName[0] == '\0') {
    path.text[0] = '.';
    path.text[1] = '\0';
  } else if (!to_native_path(lpDirectoryName, &path)) {
    return FALSE;
  }
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0) {
    // The name is a folder's, so a missing one is a missing path.
    return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
  }
  uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  uint64_t free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  uint64_t figure = 0;
  if (injected_free_space(&figure)) {
    available = figure;
    free = figure;
    total = std::max(total, figure);
  }
  if (lpFreeBytesAvailableToCaller != nullptr) lpFreeBytesAvailableToCaller->QuadPart = available;
  if (lpTotalNumberOfBytes != nullptr) lpTotalNumberOfBytes->QuadPart = total;
  if (lpTotalNumberOfFreeBytes != nullptr) lpTotalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}

}  // extern "C"
