// What a file handle stands for.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "handles.h"

namespace win32compat {

class FileObject : public Object {
 public:
  static constexpr Kind kKind = Kind::File;

  // `device` and `inode` name the file, for the count of its changes.
  FileObject(int fd, bool can_read, bool can_write, dev_t device, ino_t inode);
  ~FileObject() override;

  // The file is removed when the handle closes, if `path` (absolute) still
  // names this very file then.
  void delete_on_close(std::string path, dev_t device, ino_t inode);

  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }

  // Serialises transfers and seeks on the handle, as Windows does for a
  // synchronous handle; fd() is -1 once the handle is closed.
  std::mutex& io() { return io_; }
  int fd() const { return fd_; }

  DWORD close() override;

  // Read-ahead. Small reads are served from one larger read of the file, so
  // that reading a file block by block costs few system calls. While bytes
  // are held, the handle's position lies inside them and the descriptor's
  // own offset stands at their end. Every handle of the process on the same
  // file shares one count of the changes made through any of them (writes,
  // truncations); held bytes are used only while that count stands where it
  // stood when they were read, so a handle sees the writes of the others at
  // once. Changes by other processes are seen beyond the held bytes only.
  // All under io().
  static constexpr size_t kReadAhead = 64 * 1024;
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kFirstFill = 4096;
  bool holds_read_ahead() const { return ahead_len_ > 0; }
  int64_t ahead_start() const { return ahead_start_; }
  size_t ahead_length() const { return ahead_len_; }
  // Position of the handle; -1 with errno set when the descriptor fails.
  int64_t position();
  // Moves inside the held bytes without a system call; false when the
  // target lies outside them.
  bool seek_within_read_ahead(int64_t target);
  // Gives up the held bytes, putting the descriptor back to the handle's
  // position; false with errno set when that fails.
  bool drop_read_ahead();
  // Gives up the held bytes and leaves the descriptor where it stands (at
  // their end), for a caller that moves it next.
  void forget_read_ahead() {
    ahead_len_ = 0;
    ahead_pos_ = 0;
  }
  // Reads through the held bytes; answers the count or -1 with errno set.
  int64_t read_through(char* buffer, size_t count);
  // A read that the held bytes serve whole, as read_through() would serve
  // it; false, with nothing done, when they do not.
  bool read_held(char* buffer, size_t count) {
    if (count == 0 || count > ahead_len_ - ahead_pos_ || !holds_read_ahead() || ahead_outdated()) return false;
    std::memcpy(buffer, ahead_.get() + ahead_pos_, count);
    ahead_pos_ += count;
    return true;
  }
  // A write or truncation through this handle changed the file.
  void changed() { changes_->fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::mutex io_;
  int fd_;
  const bool can_read_;
  const bool can_write_;
  bool delete_on_close_ = false;
  std::string delete_path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Page-aligned: a read into a buffer that starts off a page boundary is
  // several times slower.
  struct FreeBuffer {
    void operator()(char* buffer) const { std::free(buffer); }
  };
  std::unique_ptr<char, FreeBuffer> ahead_;
  int64_t ahead_start_ = 0;
  size_t ahead_len_ = 0;
  size_t ahead_pos_ = 0;
  size_t fill_ = kFirstFill;                        // bytes asked by the last fill
  int64_t fill_end_ = -1;                           // file offset behind the bytes of the last fill
  std::shared_ptr<std::atomic<uint64_t>> changes_;  // shared by the file's handles
  uint64_t ahead_changes_ = 0;                      // the count when the bytes were read
  bool ahead_outdated() const { return changes_->load(std::memory_order_acquire) != ahead_changes_; }
};

}  // namespace win32compat
