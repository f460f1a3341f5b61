// Listing a folder: FindFirstFileA, FindNextFileA, FindClose. The folder is
// read once when the search starts; the names are those that match the
// pattern of the last path component, without case, as on Windows.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fault.h"
#include "handles.h"
#include "last_error.h"
#include "paths.h"

namespace win32compat {
namespace {

struct Found {
  std::string name;
  DWORD attributes;
  uint64_t size;
  FILETIME write_time;
};

class FindObject : public Object {
 public:
  static constexpr Kind kKind = Kind::Find;
  explicit FindObject(std::vector<Found> found) : Object(kKind), found_(std::move(found)) {}
  DWORD close() override { return NO_ERROR; }

  // The next entry, or null when all were handed out.
  const Found* next() { return next_ < found_.size() ? &found_[next_++] : nullptr; }

 private:
  const std::vector<Found> found_;
  size_t next_ = 0;
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' any run, '?' any one character, everything else itself without case.
bool wildcard_match(const char* pattern, const char* name) {
  while (*pattern != '\0') {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == '\0') return true;
      for (const char* rest = name; *rest != '\0'; ++rest) {
        if (wildcard_match(pattern, rest)) return true;
      }
      return false;
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && fold(*pattern) != fold(*name)) return false;
    ++pattern;
    ++name;
  }
  return *name == '\0';
}

// Windows matches a name without a dot as if it ended in one: "memo.*"
// finds "memo".
bool name_matches(const char* pattern, const std::string& name) {
  if (wildcard_match(pattern, name.c_str())) return true;
  return name.find('.') == std::string::npos && wildcard_match(pattern, (name + ".").c_str());
}

// 100-ns intervals since 1601-01-01, the Win32 file time.
FILETIME file_time(const struct timespec& t) {
  const uint64_t kEpochDifference = 11644473600ull;
  const uint64_t value =
      (static_cast<uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ull + static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void fill(const Found& found, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = found.attributes;
  data->ftLastWriteTime = found.write_time;
  data->nFileSizeHigh = static_cast<DWORD>(found.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(found.size);
  std::memcpy(data->cFileName, found.name.c_str(), found.name.size() + 1);
}

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
  if (injected_failure(Call::FindFirstFileA)) return INVALID_HANDLE_VALUE;
  NativePath path;
  if (!to_native_path(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  if (lpFindFileData == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const char* slash = std::strrchr(path.c_str(), '/');
  const char* pattern = slash != nullptr ? slash + 1 : path.c_str();
  std::string folder = slash == nullptr ? "." : std::string(path.c_str(), slash - path.c_str());
  if (folder.empty()) folder = "/";
  if (*pattern == '\0') {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  std::vector<Found> found;
  try {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      const int error = errno;
      set_last_error(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(error));
      return INVALID_HANDLE_VALUE;
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() >= MAX_PATH || !name_matches(pattern, name)) continue;
      struct stat st;
      // An entry that went away since the listing is left out. A link is
      // reported as itself, so that no caller takes it for its target.
      if (lstat((folder + "/" + name).c_str(), &st) != 0) continue;
      DWORD attributes = FILE_ATTRIBUTE_NORMAL;
      if (S_ISLNK(st.st_mode)) {
        attributes = FILE_ATTRIBUTE_REPARSE_POINT;
      } else if (S_ISDIR(st.st_mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
      } else if ((st.st_mode & S_IWUSR) == 0) {
        attributes = FILE_ATTRIBUTE_READONLY;
      }
      const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      found.push_back({name, attributes, size, file_time(st.st_mtim)});
    }
    closedir(dir);
  } catch (const std::bad_alloc&) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (found.empty()) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<FindObject> object(new (std::nothrow) FindObject(std::move(found)));
  HANDLE handle = object ? add_handle(object) : nullptr;
  if (handle == nullptr) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  fill(*object->next(), lpFindFileData);
  set_last_error(NO_ERROR);
  return handle;
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
  if (injected_failure(Call::FindNextFileA)) return FALSE;
  const auto object = find_as<FindObject>(hFindFile);
  if (!object) return fail(ERROR_INVALID_HANDLE);
  if (lpFindFileData == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const Found* found = object->next();
  if (found == nullptr) return fail(ERROR_NO_MORE_FILES);
  fill(*found, lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  if (injected_failure(Call::FindClose)) return FALSE;
  if (!find_as<FindObject>(hFindFile)) return fail(ERROR_INVALID_HANDLE);
  remove_handle(hFindFile);
  return TRUE;
}

}  // extern "C"
