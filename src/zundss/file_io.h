// The file primitives through which the engine does all its file input and
// output (defined in internal.cpp). Each answers the raw Win32 error of the
// failed call, 0 on success. For them a handle that holds no file is NULL.
#pragma once

#include "win32.h"

// A file that ZUNDSS_open_file creates takes the attributes of
// hTemplateFile_p (its permission bits) when given.
HANDLE ZUNDSS_open_file(const char* lpszFilepath_p, DWORD* pdwLastError, DWORD dwDesiredAccess_p, DWORD dwShareMode_p,
                        DWORD dwCreationDistribution_p, HANDLE hTemplateFile_p = nullptr);
DWORD ZUNDSS_close_file(HANDLE& rhFile_p);
DWORD ZUNDSS_read_file(HANDLE hFile_p, void* lpvBuffer_p, DWORD dwBytesToRead_p, DWORD* lpdwBytesWereRead_p);
DWORD ZUNDSS_write_file(HANDLE hFile_p, const void* lpvBuffer_p, DWORD dwBytesToWrite_p, DWORD* lpdwBytesWritten_p);
DWORD ZUNDSS_set_position_file(HANDLE hFile_p, DWORD dwPosition_p, DWORD dwMoveMethod_p);
// Free bytes for the caller on the drive of the file named, clamped to 32 bits.
DWORD ZUNDSS_get_disk_free_space_ex(const char* pszName_p, DWORD* pdwFreeBytes_p);
