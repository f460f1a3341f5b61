// Anonymous file mappings: CreateFileMappingA on INVALID_HANDLE_VALUE and
// its views. A mapping is a memfd, so every view of it shares the memory,
// and the views outlive the mapping's handle, as on Windows.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "fault.h"
#include "handles.h"
#include "last_error.h"

namespace win32compat {
namespace {

// Windows' allocation granularity: view offsets are multiples of it.
constexpr uint64_t kGranularity = 64 * 1024;

class MappingObject : public Object {
 public:
  static constexpr Kind kKind = Kind::Mapping;
  MappingObject(int fd, uint64_t size) : Object(kKind), fd_(fd), size_(size) {}
  ~MappingObject() override {
    if (fd_ >= 0) ::close(fd_);
  }

  DWORD close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    ::close(fd_);
    fd_ = -1;
    return NO_ERROR;
  }

  std::mutex& mutex() { return mutex_; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  std::mutex mutex_;
  int fd_;
  const uint64_t size_;
};

// Live views, by base address, with their lengths.
struct Views {
  std::mutex mutex;
  std::map<uintptr_t, size_t> by_base;
};

Views& views() {
  static Views* instance = new Views;  // leaked: views may be unmapped during exit
  return *instance;
}

HANDLE fail_null(DWORD error) {
  set_last_error(error);
  return nullptr;
}

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

HANDLE CreateFileMappingA(HANDLE hFile, void* lpFileMappingAttributes, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
  (void)lpFileMappingAttributes;
  if (injected_failure(Call::CreateFileMappingA)) return nullptr;
  // Only memory backed by the paging file, unnamed and read-write, is needed.
  if (hFile != INVALID_HANDLE_VALUE) {
    return fail_null(find_handle(hFile, Kind::File) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  }
  if ((flProtect & 0xFF) != PAGE_READWRITE || lpName != nullptr) return fail_null(ERROR_INVALID_PARAMETER);
  const uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0) return fail_null(ERROR_INVALID_PARAMETER);

  const int fd = memfd_create("win32compat-mapping", MFD_CLOEXEC);
  if (fd < 0) return fail_null(error_from_errno(errno));
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    ::close(fd);
    return fail_null(error == EINVAL || error == EFBIG ? ERROR_NOT_ENOUGH_MEMORY : error_from_errno(error));
  }
  HANDLE handle = nullptr;
  try {
    handle = add_handle(std::make_shared<MappingObject>(fd, size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return fail_null(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (handle == nullptr) return fail_null(ERROR_NOT_ENOUGH_MEMORY);  // the object closed fd
  set_last_error(NO_ERROR);
  return handle;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  if (injected_failure(Call::MapViewOfFile)) return nullptr;
  const auto mapping = find_as<MappingObject>(hFileMappingObject);
  if (!mapping) return fail_null(ERROR_INVALID_HANDLE);
  int protection = 0;
  if (dwDesiredAccess & FILE_MAP_WRITE) {
    protection = PROT_READ | PROT_WRITE;
  } else if (dwDesiredAccess & FILE_MAP_READ) {
    protection = PROT_READ;
  } else {
    return fail_null(ERROR_INVALID_PARAMETER);
  }
  const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kGranularity != 0) return fail_null(ERROR_INVALID_PARAMETER);
  // 0 bytes: from the offset to the end of the mapping.
  const uint64_t size = mapping->size();
  if (offset >= size) return fail_null(ERROR_ACCESS_DENIED);
  const uint64_t length = dwNumberOfBytesToMap == 0 ? size - offset : dwNumberOfBytesToMap;
  if (length > size - offset) return fail_null(ERROR_ACCESS_DENIED);

  void* address = MAP_FAILED;
  {
    std::lock_guard<std::mutex> lock(mapping->mutex());
    if (mapping->fd() < 0) return fail_null(ERROR_INVALID_HANDLE);
    address = mmap(nullptr, length, protection, MAP_SHARED, mapping->fd(), static_cast<off_t>(offset));
  }
  if (address == MAP_FAILED) return fail_null(error_from_errno(errno));
  Views& v = views();
  try {
    std::lock_guard<std::mutex> lock(v.mutex);
    v.by_base.emplace(reinterpret_cast<uintptr_t>(address), static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    munmap(address, length);
    return fail_null(ERROR_NOT_ENOUGH_MEMORY);
  }
  return address;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  if (injected_failure(Call::UnmapViewOfFile)) return FALSE;
  Views& v = views();
  std::lock_guard<std::mutex> lock(v.mutex);
  const auto it = v.by_base.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
  if (it == v.by_base.end()) return fail(ERROR_INVALID_ADDRESS);
  if (munmap(reinterpret_cast<void*>(it->first), it->second) != 0) return fail_errno(errno);
  v.by_base.erase(it);
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  if (injected_failure(Call::FlushViewOfFile)) return FALSE;
  // The memory has no file behind it, so there is nothing to write; the
  // range must still lie inside a live view.
  const uintptr_t address = reinterpret_cast<uintptr_t>(lpBaseAddress);
  Views& v = views();
  std::lock_guard<std::mutex> lock(v.mutex);
  auto it = v.by_base.upper_bound(address);
  if (it == v.by_base.begin()) return fail(ERROR_INVALID_ADDRESS);
  --it;
  const uintptr_t end = it->first + it->second;
  if (address >= end || dwNumberOfBytesToFlush > end - address) return fail(ERROR_INVALID_ADDRESS);
  return TRUE;
}

}  // extern "C"
