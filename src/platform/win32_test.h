/* Test-only control of the platform library: make chosen calls fail, cut
 * writes short, kill the process at a chosen disk-changing call, and fix
 * the free disk space that GetDiskFreeSpaceExA reports. Production
 * code never includes this header.
 *
 * Function names are the Win32 names of win32.h ("ReadFile", "HeapAlloc",
 * ...). An unknown name, or a function that has no failure answer (Sleep,
 * SetErrorMode, PathFindExtensionA, ms_srand, ms_rand, ms_localtime_s,
 * lstrcmpiA, GetLastError, SetLastError), is a bug in the test: the call aborts with a message. */
#ifndef WIN32COMPAT_WIN32_TEST_H
#define WIN32COMPAT_WIN32_TEST_H

#include "win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The nth call from now (1 = the very next, 0 counts as 1) of `function`,
 * from any caller in the process, fails with `error` as its last error and
 * the function's failure answer, without doing any of its work. Several
 * injections may be pending at once, on one function or on several. */
WIN32COMPAT_API void win32test_fail(const char* function, unsigned nth, DWORD error);

/* Before the nth call from now of `function` (counted like win32test_fail;
 * any function of win32.h) runs action(context) on the calling thread; then
 * the call goes on as usual, and fails if an injection is due on it too.
 * For tests of races: the action plays the other program. */
WIN32COMPAT_API void win32test_before(const char* function, unsigned nth, void (*action)(void*), void* context);

/* Clears every pending injection and action, the free-space figure and the counters. */
WIN32COMPAT_API void win32test_reset(void);

/* From now on GetDiskFreeSpaceExA reports `bytes` as available to the caller
 * and as total free (the directory must still exist). */
WIN32COMPAT_API void win32test_set_free_space(uint64_t bytes);
WIN32COMPAT_API void win32test_clear_free_space(void);

/* Calls of `function` since the last reset, failed and injected ones included. */
WIN32COMPAT_API unsigned win32test_calls(const char* function);

/* A short write: the nth WriteFile from now (counted with the injections of
 * win32test_fail("WriteFile", ...)) writes min(bytes, asked) bytes at the
 * handle's position, reports them in its count, moves the position past
 * them, and then answers FALSE with `error` (ERROR_DISK_FULL, say), as a
 * file system that ran out of room part-way does. */
WIN32COMPAT_API void win32test_short_write(unsigned nth, DWORD bytes, DWORD error);

/* The crash point: the nth disk-changing call from now (1 = the very next)
 * kills the process with SIGKILL just before it changes anything; 0 (and
 * win32test_reset) disarms it. Meant for a child process whose parent then
 * looks at the files left behind.
 *
 * Disk-changing calls: CreateFileA with a disposition that may create or
 * truncate (CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING),
 * WriteFile of at least one byte, SetEndOfFile, FlushFileBuffers,
 * DeleteFileA, MoveFileA, MoveFileExA, and CloseHandle of a handle opened
 * with FILE_FLAG_DELETE_ON_CLOSE. Each of them calls the layer's one hook,
 * win32compat::before_disk_change() of fault.h, after its injected failure
 * and its argument checks (a call that fails there changes nothing and
 * counts nothing), immediately before its system call. */
WIN32COMPAT_API void win32test_crash_at(unsigned nth);

/* Disk-changing calls made since the last reset. */
WIN32COMPAT_API unsigned win32test_disk_changes(void);

#ifdef __cplusplus
}
#endif

#endif /* WIN32COMPAT_WIN32_TEST_H */
