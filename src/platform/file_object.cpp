// Closing a file handle.
#include "file_object.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "fault.h"
#include "last_error.h"

namespace win32compat {
namespace {

// The count of changes of each file that handles of the process hold open.
std::shared_ptr<std::atomic<uint64_t>> changes_of(dev_t device, ino_t inode) {
  static std::mutex mutex;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::atomic<uint64_t>>> counts;
  std::lock_guard<std::mutex> lock(mutex);
  std::weak_ptr<std::atomic<uint64_t>>& slot = counts[{device, inode}];
  std::shared_ptr<std::atomic<uint64_t>> count = slot.lock();
  if (!count) {
    count = std::make_shared<std::atomic<uint64_t>>(0);
    slot = count;
    // Files no handle holds any more; an open inode number is never reused.
    for (auto it = counts.begin(); it != counts.end();) it = it->second.expired() ? counts.erase(it) : std::next(it);
  }
  return count;
}

}  // namespace

FileObject::FileObject(int fd, bool can_read, bool can_write, dev_t device, ino_t inode)
    : Object(kKind), fd_(fd), can_read_(can_read), can_write_(can_write), changes_(changes_of(device, inode)) {}

FileObject::~FileObject() {
  if (fd_ >= 0) close();
}

void FileObject::delete_on_close(std::string path, dev_t device, ino_t inode) {
  delete_on_close_ = true;
  delete_path_ = std::move(path);
  device_ = device;
  inode_ = inode;
}

DWORD FileObject::close() {
  std::lock_guard<std::mutex> lock(io_);
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (delete_on_close_) {
    before_disk_change();
    // Only the file this handle created or opened: it may have been renamed
    // or replaced meanwhile.
    struct stat st;
    if (lstat(delete_path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
      unlink(delete_path_.c_str());
    }
  }
  // Linux releases the descriptor even when close() reports an error; the
  // error (a late write-back failure) is still worth reporting.
  const int result = ::close(fd_);
  const int error = result == 0 ? 0 : errno;
  fd_ = -1;
  return error == 0 || error == EINTR ? NO_ERROR : error_from_errno(error);
}

}  // namespace win32compat
