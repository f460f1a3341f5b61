// Path translation and PathFindExtensionA.
#include "paths.h"

#include <cstring>

#include "fault.h"
#include "last_error.h"

namespace win32compat {

// On failure the last error is set and `native` is left unwritten.
bool to_native_path(LPCSTR path, NativePath* native) {
  if (path == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Scanning one past the limit tells a path of exactly kMaxPathLength from a longer one without
  // reading the rest.
  const size_t length = strnlen(path, kMaxPathLength + 1);
  if (length == 0) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (length > kMaxPathLength) {
    set_last_error(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  for (size_t i = 0; i < length; ++i) native->text[i] = path[i] == '\\' ? '/' : path[i];
  native->text[length] = '\0';
  return true;
}

// Works on the text alone: "a/b/" gives "a", "/x" gives "/", "x" gives ".", and "/" stays "/".
void parent_folder(const char* path, NativePath* parent) {
  size_t end = strnlen(path, kMaxPathLength);
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
  while (end > 0 && path[end - 1] != '/') --end;  // drop the last component
  while (end > 1 && path[end - 1] == '/') --end;  // and the separators before it
  if (end == 0) {
    std::strcpy(parent->text, ".");
    return;
  }
  // memcpy allows no overlap, so `parent` must not be the buffer that `path` points into.
  std::memcpy(parent->text, path, end);
  parent->text[end] = '\0';
}

}  // namespace win32compat

extern "C" {

LPSTR PathFindExtensionA(LPCSTR pszPath) {
  win32compat::count_call(win32compat::Call::PathFindExtensionA);
  if (pszPath == nullptr) return nullptr;
  const char* dot = nullptr;
  const char* p = pszPath;
  for (; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') {
      dot = nullptr;  // a dot in a folder name is no extension
    } else if (*p == '.') {
      dot = p;
    }
  }
  // Without an extension this is the terminating NUL, not null. "a.tar.gz" gives ".gz"; the result
  // points into the caller's string.
  return const_cast<LPSTR>(dot != nullptr ? dot : p);
}

}  // extern "C"
