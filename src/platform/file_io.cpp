// ReadFile, WriteFile, SetFilePointer, GetFileSize, SetEndOfFile,
// FlushFileBuffers.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fault.h"
#include "file_object.h"
#include "last_error.h"

namespace win32compat {
namespace {

// One system call moves at most this much; the loops cover the rest.
constexpr DWORD kChunk = 1u << 30;

DWORD fail_dword(DWORD error, DWORD answer) {
  set_last_error(error);
  return answer;
}

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              void* lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  if (injected_failure(Call::ReadFile)) return FALSE;
  FileObject* const file = find_cached_as<FileObject>(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);  // only synchronous handles
  if (!file->can_read()) return fail(ERROR_ACCESS_DENIED);
  if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return fail(ERROR_INVALID_PARAMETER);

  std::lock_guard<std::mutex> lock(file->io());
  if (file->fd() < 0) return fail(ERROR_INVALID_HANDLE);
  // Most reads of a block-by-block reader are served by the bytes held.
  if (file->read_held(static_cast<char*>(lpBuffer), nNumberOfBytesToRead)) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = nNumberOfBytesToRead;
    return TRUE;
  }
  const int64_t done = file->read_through(static_cast<char*>(lpBuffer), nNumberOfBytesToRead);
  if (done < 0) return fail_errno(errno);
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               void* lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  DWORD short_bytes = 0;
  DWORD short_error = 0;
  const Fault fault = injected_write_fault(&short_bytes, &short_error);
  if (fault == Fault::Fail) return FALSE;
  FileObject* const file = find_cached_as<FileObject>(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped != nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (!file->can_write()) return fail(ERROR_ACCESS_DENIED);
  if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return fail(ERROR_INVALID_PARAMETER);

  std::lock_guard<std::mutex> lock(file->io());
  if (file->fd() < 0) return fail(ERROR_INVALID_HANDLE);
  // A write lands at the handle's position, not behind the bytes read ahead.
  if (!file->drop_read_ahead()) return fail_errno(errno);
  if (nNumberOfBytesToWrite > 0) before_disk_change();
  const char* buffer = static_cast<const char*>(lpBuffer);
  // A short write moves what fits and then fails as a full disk would.
  const DWORD count = fault == Fault::Short ? std::min(nNumberOfBytesToWrite, short_bytes) : nNumberOfBytesToWrite;
  DWORD done = 0;
  BOOL ok = TRUE;
  while (done < count) {
    const ssize_t n = write(file->fd(), buffer + done, std::min(count - done, kChunk));
    if (n > 0) {
      done += static_cast<DWORD>(n);
    } else if (n == 0) {
      ok = fail(ERROR_DISK_FULL);  // no progress and no error: nothing more fits
      break;
    } else if (errno != EINTR) {
      ok = fail_errno(errno);
      break;
    }
  }
  if (ok && fault == Fault::Short) ok = fail(short_error);
  // Bytes that other handles of the file read ahead may be outdated now.
  if (done > 0) file->changed();
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
  return ok;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  if (injected_failure(Call::SetFilePointer)) return INVALID_SET_FILE_POINTER;
  FileObject* const file = find_cached_as<FileObject>(hFile);
  if (!file) return fail_dword(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);

  // Without a high part the distance is a signed 32-bit number; with one,
  // the two make a signed 64-bit distance.
  const int64_t distance =
      lpDistanceToMoveHigh == nullptr
          ? static_cast<int64_t>(lDistanceToMove)
          : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove));

  std::lock_guard<std::mutex> lock(file->io());
  const int fd = file->fd();
  if (fd < 0) return fail_dword(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  int64_t base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT: {
      const int64_t current = file->position();
      if (current < 0) return fail_dword(error_from_errno(errno), INVALID_SET_FILE_POINTER);
      base = current;
      break;
    }
    case FILE_END: {
      struct stat st;
      if (fstat(fd, &st) != 0) return fail_dword(error_from_errno(errno), INVALID_SET_FILE_POINTER);
      base = st.st_size;
      break;
    }
    default:
      return fail_dword(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target)) {
    return fail_dword(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (target < 0) return fail_dword(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  // A caller without a high part cannot be told a position past 32 bits.
  if (lpDistanceToMoveHigh == nullptr && target > static_cast<int64_t>(UINT32_MAX)) {
    return fail_dword(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  // A move inside the bytes read ahead needs no system call.
  if (!file->seek_within_read_ahead(target)) {
    // The held bytes go; the descriptor moves straight to the target (it
    // need not stop at the handle's position first), and back there should
    // the move fail.
    const int64_t before = file->holds_read_ahead() ? file->position() : -1;
    file->forget_read_ahead();
    if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
      const int error = errno;
      if (before >= 0) lseek(fd, static_cast<off_t>(before), SEEK_SET);
      return fail_dword(error_from_errno(error), INVALID_SET_FILE_POINTER);
    }
  }
  if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  const DWORD low = static_cast<DWORD>(target);
  // A real position whose low part looks like the failure answer: the
  // caller tells them apart by the last error.
  if (low == INVALID_SET_FILE_POINTER) set_last_error(NO_ERROR);
  return low;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  if (injected_failure(Call::GetFileSize)) return INVALID_FILE_SIZE;
  FileObject* const file = find_cached_as<FileObject>(hFile);
  if (!file) return fail_dword(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  std::lock_guard<std::mutex> lock(file->io());
  if (file->fd() < 0) return fail_dword(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  struct stat st;
  if (fstat(file->fd(), &st) != 0) return fail_dword(error_from_errno(errno), INVALID_FILE_SIZE);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  const DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) set_last_error(NO_ERROR);
  return low;
}

BOOL SetEndOfFile(HANDLE hFile) {
  if (injected_failure(Call::SetEndOfFile)) return FALSE;
  FileObject* const file = find_cached_as<FileObject>(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (!file->can_write()) return fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> lock(file->io());
  if (file->fd() < 0) return fail(ERROR_INVALID_HANDLE);
  // Bytes read ahead may lie past the new end: they go first.
  if (!file->drop_read_ahead()) return fail_errno(errno);
  const int64_t end = file->position();
  if (end < 0) return fail_errno(errno);
  before_disk_change();
  while (ftruncate(file->fd(), static_cast<off_t>(end)) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  file->changed();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  if (injected_failure(Call::FlushFileBuffers)) return FALSE;
  const auto file = find_as<FileObject>(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (!file->can_write()) return fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> lock(file->io());
  if (file->fd() < 0) return fail(ERROR_INVALID_HANDLE);
  before_disk_change();
  if (fsync(file->fd()) != 0) return fail_errno(errno);
  return TRUE;
}

}  // extern "C"
