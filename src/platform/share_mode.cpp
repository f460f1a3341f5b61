// Share modes as open-file-description locks.
//
// Every handle holds shared locks on a few flag bytes far beyond any real
// data: one that says it reads, one that it writes, one that it denies
// reading to others, one that it denies writing. An open tests the flags
// that would conflict with it (F_OFD_GETLK ignores the caller's own locks)
// after setting its own. Setting before testing makes the check safe without
// any further help: of two conflicting opens racing each other, the later
// test always sees the other's flags. To make it exact as well (no double
// refusal), an open that meets a conflict checks once more with the opens
// of the file serialised by an exclusive flock() held for the few calls of
// the check; flock works on descriptors of any access mode, where an
// exclusive fcntl lock would need write access. The flock is only tried for
// a bounded time, so a file system where flock and fcntl locks interact
// (NFS) still gets the safe check.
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

int lock_range(int fd, short type, off_t offset, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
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

// 0 when no other description holds a lock on any byte of the range; 1
// when one does; -errno on failure.
int held_by_other(int fd, off_t offset, off_t length) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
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

// Flags as bits: bit i stands for the byte kFlagBase + i.
constexpr unsigned kBitHasRead = 1u << 0;
constexpr unsigned kBitHasWrite = 1u << 1;
constexpr unsigned kBitDeniesRead = 1u << 2;
constexpr unsigned kBitDeniesWrite = 1u << 3;

DWORD set_and_check(int fd, bool read, bool write, DWORD share) {
  const bool deny_read = (share & FILE_SHARE_READ) == 0;
  const bool deny_write = (share & FILE_SHARE_WRITE) == 0;
  const unsigned own = (read ? kBitHasRead : 0) | (write ? kBitHasWrite : 0) | (deny_read ? kBitDeniesRead : 0) |
                       (deny_write ? kBitDeniesWrite : 0);
  // One lock per run of adjacent flags.
  for (unsigned bit = 0; bit < 4;) {
    if ((own & (1u << bit)) == 0) {
      ++bit;
      continue;
    }
    unsigned end = bit;
    while (end < 4 && (own & (1u << end)) != 0) ++end;
    const int error = lock_range(fd, F_RDLCK, kFlagBase + bit, end - bit);
    if (error != 0) return error_from_errno(error);
    bit = end;
  }

  // My access against the others' denials, my denials against their access.
  const unsigned conflicts = (read ? kBitDeniesRead : 0) | (write ? kBitDeniesWrite : 0) |
                             (deny_read ? kBitHasRead : 0) | (deny_write ? kBitHasWrite : 0);
  if (conflicts == 0) return NO_ERROR;
  const unsigned first = static_cast<unsigned>(__builtin_ctz(conflicts));
  const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(conflicts));
  // One test over the range that covers them all answers the usual case,
  // where no other handle holds any flag; only when one does are the flags
  // that matter tested one by one.
  int held = held_by_other(fd, kFlagBase + first, last - first + 1);
  if (held < 0) return error_from_errno(-held);
  if (held == 0) return NO_ERROR;
  for (unsigned bit = first; bit <= last; ++bit) {
    if ((conflicts & (1u << bit)) == 0) continue;
    held = held_by_other(fd, kFlagBase + bit, 1);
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
  // Most opens meet no other handle of the file, and a check that finds no
  // conflict is safe without the guard. Only an open that meets one checks
  // again under the guard, so that of conflicting opens racing each other
  // one still wins: every racer's own check ends before its guarded one, so
  // the last guarded check sees a winner or no flag at all.
  if (set_and_check(fd, read, write, share) == NO_ERROR) return NO_ERROR;
  drop_flags(fd);
  const bool guarded = take_guard(fd);
  const DWORD result = set_and_check(fd, read, write, share);
  if (guarded) flock(fd, LOCK_UN);
  return result;
}

}  // namespace win32compat
