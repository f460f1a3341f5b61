// What a file handle stands for.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "handles.h"

namespace win32compat {

class FileObject : public Object {
 public:
  static constexpr Kind kKind = Kind::File;

  FileObject(int fd, bool can_read, bool can_write)
      : Object(kKind), fd_(fd), can_read_(can_read), can_write_(can_write) {}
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

 private:
  std::mutex io_;
  int fd_;
  const bool can_read_;
  const bool can_write_;
  bool delete_on_close_ = false;
  std::string delete_path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace win32compat
