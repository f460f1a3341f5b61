// Share modes as open-file-description locks.
//
// Every handle holds shared locks on a few flag bytes far beyond any real
// data: one that says it reads, one that it writes, one that it denies
// reading to others, one that it denies writing. An open tests the flags
// that would conflict with it (F_OFD_GETLK ignores the caller's own locks)
// after setting its own. Setting before testing makes the check safe without
// any further help: of two conflicting opens racing each other, the later
// test always sees the other's flags. To make it exact as well (no double
// refusal), opens of one file are serialised by an exclusive flock() held
// for the few calls of the check; flock works on descriptors of any access
// mode, where an exclusive fcntl lock would need write access. The flock is
// only tried for a bounded time, so a file system where flock and fcntl
// locks interact (NFS) still gets the safe check.
#include "share_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <time.h>

#include "last_error.h"

namespace win32compat {
namespace {

constexpr off_t kFlagBase = INT64_MAX - 15;
constexpr off_t kHasRead = kFlagBase + 0;
constexpr off_t kHasWrite = kFlagBase + 1;
constexpr off_t kDeniesRead = kFlagBase + 2;
constexpr off_t kDeniesWrite = kFlagBase + 3;

int lock_byte(int fd, short type, off_t offset) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void drop_flags(int fd) {
  struct flock all = {};
  all.l_type = F_UNLCK;
  all.l_whence = SEEK_SET;
  all.l_start = kFlagBase;
  all.l_len = 4;
  while (fcntl(fd, F_OFD_SETLK, &all) != 0 && errno == EINTR) {
  }
}

// 0 when no other description holds a lock on the byte; 1 when one does;
// -errno on failure.
int held_by_other(int fd, off_t offset) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  while (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return -errno;
  }
  return lock.l_type == F_UNLCK ? 0 : 1;
}

// Takes the per-file serialisation lock, waiting at most about 2 s.
bool take_guard(int fd) {
  const struct timespec pause = {0, 200 * 1000};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    nanosleep(&pause, nullptr);
  }
  return false;
}

DWORD set_and_check(int fd, bool read, bool write, DWORD share) {
  const bool deny_read = (share & FILE_SHARE_READ) == 0;
  const bool deny_write = (share & FILE_SHARE_WRITE) == 0;
  const struct {
    bool set;
    off_t offset;
  } own[] = {{read, kHasRead}, {write, kHasWrite}, {deny_read, kDeniesRead}, {deny_write, kDeniesWrite}};
  for (const auto& flag : own) {
    if (!flag.set) continue;
    const int error = lock_byte(fd, F_RDLCK, flag.offset);
    if (error != 0) return error_from_errno(error);
  }

  // My access against the others' denials, my denials against their access.
  const struct {
    bool check;
    off_t offset;
  } conflicts[] = {{read, kDeniesRead}, {write, kDeniesWrite}, {deny_read, kHasRead}, {deny_write, kHasWrite}};
  for (const auto& conflict : conflicts) {
    if (!conflict.check) continue;
    const int held = held_by_other(fd, conflict.offset);
    if (held < 0) return error_from_errno(-held);
    if (held > 0) {
      drop_flags(fd);
      return ERROR_SHARING_VIOLATION;
    }
  }
  return NO_ERROR;
}

}  // namespace

DWORD claim_share_mode(int fd, bool read, bool write, DWORD share) {
  const bool guarded = take_guard(fd);
  const DWORD result = set_and_check(fd, read, write, share);
  if (guarded) flock(fd, LOCK_UN);
  return result;
}

}  // namespace win32compat
