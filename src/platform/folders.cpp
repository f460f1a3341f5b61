// GetTempPathA, GetSystemDirectoryA and GetModuleFileNameA.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault.h"
#include "last_error.h"

namespace win32compat {
namespace {

// The system directory when ZUNDSS_SYSTEM_DIR does not name one.
constexpr const char kDefaultSystemDirectory[] = "/etc/zundss";

// Win32's rule for a string answered into a caller's buffer: the length
// without the NUL when it fits, else the size needed with the NUL and the
// buffer untouched.
DWORD answer_string(const char* text, size_t length, char* buffer, DWORD size) {
  if (buffer == nullptr || length >= size) return static_cast<DWORD>(length + 1);
  memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

const char* environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  if (injected_failure(Call::GetTempPathA)) return 0;
  const char* folder = environment("TMPDIR");
  if (folder == nullptr) folder = "/tmp";
  const size_t length = strnlen(folder, PATH_MAX);
  char path[PATH_MAX + 2];
  memcpy(path, folder, length);
  size_t total = length;
  if (path[total - 1] != '/') path[total++] = '/';  // always ends in a separator
  path[total] = '\0';
  return answer_string(path, total, lpBuffer, nBufferLength);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  if (injected_failure(Call::GetSystemDirectoryA)) return 0;
  const char* folder = environment("ZUNDSS_SYSTEM_DIR");
  if (folder == nullptr) folder = kDefaultSystemDirectory;
  size_t length = strnlen(folder, PATH_MAX);
  while (length > 1 && folder[length - 1] == '/') --length;  // no trailing separator, "/" stays
  char path[PATH_MAX + 1];
  memcpy(path, folder, length);
  path[length] = '\0';
  return answer_string(path, length, lpBuffer, uSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (injected_failure(Call::GetModuleFileNameA)) return 0;
  if (lpFilename == nullptr && nSize != 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char path[PATH_MAX];
  const char* name = nullptr;
  if (hModule != nullptr) {
    // A module is named by any address inside it.
    Dl_info info;
    if (dladdr(hModule, &info) == 0 || info.dli_fname == nullptr) {
      set_last_error(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    name = info.dli_fname;
    // The main program has an empty or relative name here; make it absolute.
    if (name[0] != '/') name = realpath(name, path) != nullptr ? path : nullptr;
  }
  if (name == nullptr) {
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
      set_last_error(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path[length] = '\0';
    name = path;
  }
  const size_t length = strlen(name);
  if (length < nSize) {
    memcpy(lpFilename, name, length + 1);
    return static_cast<DWORD>(length);
  }
  // Too small: Win32 stores as much as fits, terminated, and answers the size.
  if (nSize > 0) {
    memcpy(lpFilename, name, nSize - 1);
    lpFilename[nSize - 1] = '\0';
  }
  set_last_error(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

}  // extern "C"
