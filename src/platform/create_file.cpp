// CreateFileA: dispositions, access, share modes, delete-on-close and
// opening a name without following a link; CreateTempFileA.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fault.h"
#include "file_object.h"
#include "last_error.h"
#include "paths.h"
#include "share_mode.h"

namespace win32compat {
namespace {

struct Opened {
  int fd = -1;
  bool created = false;  // this call made the file
};

// Opens or creates the file as `disposition` asks, without truncating:
// truncation waits until the share mode allows this open. Answers errno.
int open_for(const char* path, DWORD disposition, int flags, mode_t mode, Opened* opened) {
  switch (disposition) {
    case CREATE_NEW:
      opened->fd = open(path, flags | O_CREAT | O_EXCL, mode);
      opened->created = opened->fd >= 0;
      return opened->fd >= 0 ? 0 : errno;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      opened->fd = open(path, flags);
      return opened->fd >= 0 ? 0 : errno;
    default:  // CREATE_ALWAYS, OPEN_ALWAYS
      // Open first, create only when missing, so that we know whether the
      // file is ours to remove again if the share mode refuses the open.
      for (int attempt = 0; attempt < 100; ++attempt) {
        opened->fd = open(path, flags);
        if (opened->fd >= 0) return 0;
        if (errno != ENOENT) return errno;
        opened->fd = open(path, flags | O_CREAT | O_EXCL, mode);
        if (opened->fd >= 0) {
          opened->created = true;
          return 0;
        }
        if (errno != EEXIST) return errno;
      }
      return EEXIST;
  }
}

HANDLE fail_open(DWORD error) {
  set_last_error(error);
  return INVALID_HANDLE_VALUE;
}

// Undoes a refused open: the descriptor goes, and so does a file it created.
HANDLE abandon(const Opened& opened, const char* path, DWORD error) {
  if (opened.created) unlink(path);
  close(opened.fd);
  return fail_open(error);
}

std::string absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// The error of an open that failed with `error`. With O_NOFOLLOW a symbolic
// link as the last component fails with ELOOP, which otherwise means a
// loop of links in the folders.
DWORD open_error(int error, const char* path, bool no_follow) {
  struct stat st;
  if (no_follow && error == ELOOP && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return ERROR_STOPPED_ON_SYMLINK;
  return error_from_path_errno(error, path);
}

// What a template file hands on to a file created after it: its permission
// bits (the file attributes of this layer), its owner and its group.
struct Template {
  bool given = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// The template of CreateFileA's hTemplateFile: NULL for none; otherwise a
// live file handle opened for reading, as Win32 asks.
bool template_of(HANDLE hTemplateFile, Template* out) {
  if (hTemplateFile == nullptr) return true;
  const auto file = find_as<FileObject>(hTemplateFile);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (!file->can_read()) return fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> lock(file->io());
  struct stat st;
  if (file->fd() < 0) return fail(ERROR_INVALID_HANDLE);
  if (fstat(file->fd(), &st) != 0) return fail_errno(errno);
  out->given = true;
  out->mode = st.st_mode & 0777;
  out->owner = st.st_uid;
  out->group = st.st_gid;
  return true;
}

// Gives a file just created the template's owner, group and permission
// bits. The owner is kept when it cannot be changed (the file is then the
// caller's, as on Windows); when the group cannot be made the template's,
// the group bits go, so that no other group gets what the template granted
// its own. Answers errno of a failed chmod, 0 on success.
int apply_template(int fd, const Template& tmpl) {
  mode_t mode = tmpl.mode;
  if (fchown(fd, tmpl.owner, tmpl.group) != 0 && fchown(fd, static_cast<uid_t>(-1), tmpl.group) != 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (st.st_gid != tmpl.group) mode &= ~static_cast<mode_t>(0070);
  }
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

// CreateFileA on a path in native form; `mode` is the mode of a file it
// creates, unless a template gives it its own.
HANDLE create_file(const NativePath& path, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, mode_t mode, const Template& tmpl = Template{}) {
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    return fail_open(ERROR_INVALID_PARAMETER);
  }
  const bool read = (dwDesiredAccess & GENERIC_READ) != 0;
  const bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !write) return fail_open(ERROR_INVALID_PARAMETER);

  // The descriptor can always read, so that it can hold the shared locks of
  // the share mode; it can write when the handle may write or the
  // disposition truncates. Access checks on the handle use the asked access.
  const bool truncates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const bool no_follow = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  const int flags =
      ((write || truncates) ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0);
  if (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) mode &= 0444;
  // A file made after a template is its owner's alone until it has the
  // template's bits: never, not for a moment, more open than the template.
  if (tmpl.given) mode = 0600;

  // Creating or emptying a file changes the disk; so may OPEN_ALWAYS.
  if (dwCreationDisposition != OPEN_EXISTING) before_disk_change();
  Opened opened;
  const int error = open_for(path.c_str(), dwCreationDisposition, flags, mode, &opened);
  if (error != 0) return fail_open(open_error(error, path.c_str(), no_follow));

  struct stat st;
  if (fstat(opened.fd, &st) != 0) return abandon(opened, path.c_str(), error_from_errno(errno));
  // Windows answers access denied for a folder opened as a file.
  if (!S_ISREG(st.st_mode)) return abandon(opened, path.c_str(), ERROR_ACCESS_DENIED);
  // Another name of the same file is a link too: writing through this one
  // would change a file that someone else named.
  if (no_follow && !opened.created && st.st_nlink > 1) return abandon(opened, path.c_str(), ERROR_STOPPED_ON_SYMLINK);
  // The read-only attribute refuses writing even to root, as on Windows.
  if ((write || truncates) && !opened.created && (st.st_mode & S_IWUSR) == 0) {
    return abandon(opened, path.c_str(), ERROR_ACCESS_DENIED);
  }
  // Of the status flags F_SETFL changes, the open set O_NONBLOCK alone.
  fcntl(opened.fd, F_SETFL, 0);
  // The template's attributes go to a file this call made, before anything
  // is written to it; an existing file keeps its own.
  if (tmpl.given && opened.created) {
    const int template_error = apply_template(opened.fd, tmpl);
    if (template_error != 0) return abandon(opened, path.c_str(), error_from_errno(template_error));
  }

  // A handle without data access takes part in no sharing, as on Windows.
  if (read || write) {
    const DWORD share_error = claim_share_mode(opened.fd, read, write, dwShareMode);
    if (share_error != NO_ERROR) return abandon(opened, path.c_str(), share_error);
  }

  const bool existed = !opened.created;
  if (truncates && existed && ftruncate(opened.fd, 0) != 0) {
    return abandon(opened, path.c_str(), error_from_errno(errno));
  }

  HANDLE handle = nullptr;
  try {
    auto file = std::make_shared<FileObject>(opened.fd, read, write, st.st_dev, st.st_ino);
    if (truncates && existed) file->changed();
    opened.fd = -1;  // the object owns it now
    if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
      file->delete_on_close(absolute(path.c_str()), st.st_dev, st.st_ino);
    }
    handle = add_handle(file);
    if (handle == nullptr) {
      file->close();
      if (opened.created) unlink(path.c_str());
      return fail_open(ERROR_NOT_ENOUGH_MEMORY);
    }
  } catch (const std::bad_alloc&) {
    if (opened.fd >= 0) close(opened.fd);
    if (opened.created) unlink(path.c_str());
    return fail_open(ERROR_NOT_ENOUGH_MEMORY);
  }

  // Win32 tells CREATE_ALWAYS and OPEN_ALWAYS callers whether the file was
  // there before.
  const bool reports_existing = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  set_last_error(reports_existing && existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return handle;
}

// A fresh name: 32 hexadecimal digits of the system's random generator.
bool random_name(char* out) {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * sizeof bytes] = '\0';
  return true;
}

// Names drawn before giving up; with 128 random bits a second one is
// already needed only when someone planted the very name.
constexpr int kTempNameTries = 16;

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  (void)lpSecurityAttributes;
  if (injected_failure(Call::CreateFileA)) return INVALID_HANDLE_VALUE;
  Template tmpl;
  if (!template_of(hTemplateFile, &tmpl)) return INVALID_HANDLE_VALUE;
  NativePath path;
  if (!to_native_path(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  return create_file(path, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes, 0666, tmpl);
}

HANDLE CreateTempFileA(LPCSTR lpPathName, LPCSTR lpSuffix, DWORD dwDesiredAccess, DWORD dwShareMode,
                       DWORD dwFlagsAndAttributes, LPSTR lpTempFileName) {
  if (injected_failure(Call::CreateTempFileA)) return INVALID_HANDLE_VALUE;
  if (lpPathName == nullptr || lpTempFileName == nullptr) return fail_open(ERROR_INVALID_PARAMETER);
  if (lpSuffix == nullptr) lpSuffix = "";
  const size_t folder = strnlen(lpPathName, MAX_PATH);
  const size_t suffix = strnlen(lpSuffix, MAX_PATH);
  const bool separator = folder > 0 && (lpPathName[folder - 1] == '/' || lpPathName[folder - 1] == '\\');
  const size_t length = folder + (separator || folder == 0 ? 0 : 1) + 32 + suffix;
  if (length > kMaxPathLength) return fail_open(ERROR_FILENAME_EXCED_RANGE);

  char name[MAX_PATH];
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    char digits[33];
    if (!random_name(digits)) return fail_open(error_from_errno(errno));
    std::memcpy(name, lpPathName, folder);
    size_t at = folder;
    if (!separator && folder > 0) name[at++] = '/';
    std::memcpy(name + at, digits, 32);
    std::memcpy(name + at + 32, lpSuffix, suffix);
    name[length] = '\0';
    NativePath path;
    if (!to_native_path(name, &path)) return INVALID_HANDLE_VALUE;
    HANDLE handle = create_file(path, dwDesiredAccess, dwShareMode, CREATE_NEW,
                                dwFlagsAndAttributes | FILE_FLAG_OPEN_REPARSE_POINT, 0600);
    if (handle != INVALID_HANDLE_VALUE) {
      std::memcpy(lpTempFileName, name, length + 1);
      return handle;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;  // ERROR_FILE_EXISTS
}

}  // extern "C"
