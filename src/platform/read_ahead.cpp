// The read-ahead of a file handle.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "file_object.h"

namespace win32compat {

int64_t FileObject::position() {
  if (holds_read_ahead()) return ahead_start_ + static_cast<int64_t>(ahead_pos_);
  return lseek(fd_, 0, SEEK_CUR);
}

bool FileObject::seek_within_read_ahead(int64_t target) {
  if (!holds_read_ahead() || target < ahead_start_ || target > ahead_start_ + static_cast<int64_t>(ahead_len_) ||
      ahead_outdated()) {
    return false;
  }
  ahead_pos_ = static_cast<size_t>(target - ahead_start_);
  return true;
}

bool FileObject::drop_read_ahead() {
  if (!holds_read_ahead()) return true;
  const int64_t target = ahead_start_ + static_cast<int64_t>(ahead_pos_);
  ahead_len_ = 0;
  ahead_pos_ = 0;
  return lseek(fd_, static_cast<off_t>(target), SEEK_SET) >= 0;
}

int64_t FileObject::read_through(char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    // Another handle changed the file since the bytes were read.
    if (holds_read_ahead() && ahead_outdated() && !drop_read_ahead()) return -1;
    if (holds_read_ahead() && ahead_pos_ < ahead_len_) {
      const size_t n = std::min(count - done, ahead_len_ - ahead_pos_);
      std::memcpy(buffer + done, ahead_.get() + ahead_pos_, n);
      ahead_pos_ += n;
      done += n;
      continue;
    }
    // Nothing held, or all of it used: the descriptor stands at the handle's position.
    const size_t rest = count - done;
    if (!ahead_ && rest < kReadAhead) ahead_.reset(static_cast<char*>(std::aligned_alloc(kPageSize, kReadAhead)));
    // Large reads, and any read when no buffer could be had, go straight to the file.
    if (rest >= kReadAhead || !ahead_) {
      ahead_len_ = 0;
      ahead_pos_ = 0;
      const ssize_t n = read(fd_, buffer + done, std::min<size_t>(rest, 1u << 30));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return -1;
      }
      continue;
    }
    const int64_t start =
        holds_read_ahead() ? ahead_start_ + static_cast<int64_t>(ahead_len_) : lseek(fd_, 0, SEEK_CUR);
    if (start < 0) return -1;
    // Taken before the read: a change during it makes the bytes outdated.
    const uint64_t changes = changes_->load(std::memory_order_acquire);
    // A fill that continues the one before doubles, up to kReadAhead; any
    // other (the first, or one after a move elsewhere) starts small, so that
    // a block read after a move costs a small read, not 64 KiB.
    const size_t size = start == fill_end_ ? std::min(fill_ * 2, kReadAhead) : kFirstFill;
    const ssize_t n = read(fd_, ahead_.get(), size);
    if (n > 0) {
      ahead_start_ = start;
      ahead_len_ = static_cast<size_t>(n);
      ahead_pos_ = 0;
      ahead_changes_ = changes;
      fill_ = size;
      fill_end_ = start + n;
    } else if (n == 0) {
      ahead_len_ = 0;
      ahead_pos_ = 0;
      break;  // end of file
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<int64_t>(done);
}

}  // namespace win32compat
