/* Test-only control of the platform library: make chosen calls fail and
 * fix the free disk space that GetDiskFreeSpaceExA reports. Production
 * code never includes this header.
 *
 * Function names are the Win32 names of win32.h ("ReadFile", "HeapAlloc",
 * ...). An unknown name, or a function that has no failure answer (Sleep,
 * SetErrorMode, PathFindExtensionA, ms_srand, ms_rand, GetLastError,
 * SetLastError), is a bug in the test: the call aborts with a message. */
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

/* Clears every pending injection, the free-space figure and the counters. */
WIN32COMPAT_API void win32test_reset(void);

/* From now on GetDiskFreeSpaceExA reports `bytes` as available to the caller
 * and as total free (the directory must still exist). */
WIN32COMPAT_API void win32test_set_free_space(uint64_t bytes);
WIN32COMPAT_API void win32test_clear_free_space(void);

/* Calls of `function` since the last reset, failed and injected ones included. */
WIN32COMPAT_API unsigned win32test_calls(const char* function);

#ifdef __cplusplus
}
#endif

#endif /* WIN32COMPAT_WIN32_TEST_H */
