// Operations on files by name: DeleteFileA, MoveFileA, MoveFileExA,
// GetFileAttributesA.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault.h"
#include "last_error.h"
#include "paths.h"

using namespace win32compat;

extern "C" {

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (injected_failure(Call::DeleteFileA)) return FALSE;
  NativePath path;
  if (!to_native_path(lpFileName, &path)) return FALSE;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail_path_errno(errno, path.c_str());
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // Windows keeps read-only files from being deleted, root or not.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(ERROR_ACCESS_DENIED);
  before_disk_change();
  // An open file may be deleted: its handles go on working on the data.
  if (unlink(path.c_str()) != 0) return fail_path_errno(errno, path.c_str());
  return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  if (injected_failure(Call::MoveFileA)) return FALSE;
  NativePath from;
  NativePath to;
  if (!to_native_path(lpExistingFileName, &from) || !to_native_path(lpNewFileName, &to)) return FALSE;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return fail_path_errno(errno, from.c_str());
  before_disk_change();

  // MoveFile never replaces: RENAME_NOREPLACE makes the test and the rename
  // one step. File systems without it get a test followed by the rename.
  int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0) return fail(ERROR_ALREADY_EXISTS);
    result = rename(from.c_str(), to.c_str());
  }
  if (result == 0) return TRUE;
  switch (errno) {
    case EEXIST:
    case ENOTEMPTY:
      return fail(ERROR_ALREADY_EXISTS);
    case ENOENT:
      return fail(ERROR_PATH_NOT_FOUND);  // the source is there, so the target's folder is not
    default:
      return fail_path_errno(errno, from.c_str());
  }
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (injected_failure(Call::MoveFileExA)) return FALSE;
  const DWORD known = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if ((dwFlags & ~known) != 0) return fail(ERROR_INVALID_PARAMETER);
  NativePath from;
  NativePath to;
  if (!to_native_path(lpExistingFileName, &from) || !to_native_path(lpNewFileName, &to)) return FALSE;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return fail_path_errno(errno, from.c_str());

  int result = 0;
  before_disk_change();
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) {
    result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      struct stat existing;
      if (lstat(to.c_str(), &existing) == 0) return fail(ERROR_ALREADY_EXISTS);
      result = rename(from.c_str(), to.c_str());
    }
  } else {
    // Windows replaces neither a folder nor a read-only file.
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) return fail(ERROR_ACCESS_DENIED);
      if (S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0) return fail(ERROR_ACCESS_DENIED);
    }
    // rename() puts the new name in place in one step: at every moment the
    // name holds the old file or the new one.
    result = rename(from.c_str(), to.c_str());
  }
  if (result != 0) {
    switch (errno) {
      case EEXIST:
      case ENOTEMPTY:
        return fail(ERROR_ALREADY_EXISTS);
      case ENOENT:
        return fail(ERROR_PATH_NOT_FOUND);
      case EXDEV:
        return fail(ERROR_NOT_SAME_DEVICE);
      default:
        return fail_path_errno(errno, from.c_str());
    }
  }
  if ((dwFlags & MOVEFILE_WRITE_THROUGH) != 0) {
    // The rename is on the disk once the folder that holds the new name is.
    NativePath folder;
    parent_folder(to.c_str(), &folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno(errno);
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    if (synced != 0) return fail_errno(error);
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (injected_failure(Call::GetFileAttributesA)) return INVALID_FILE_ATTRIBUTES;
  NativePath path;
  if (!to_native_path(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fail_path_errno(errno, path.c_str());
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

}  // extern "C"
