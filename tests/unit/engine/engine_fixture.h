// A CZundss with its DSS file open and its buffers allocated, as the open
// leaves it before it reads the headers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dss_fixture.h"
#include "file_io.h"
#include "win32.h"
#include "win32_test.h"
#include "zundss.h"

struct OpenedObject {
  CZundss z;

  explicit OpenedObject(const std::string& path, bool read_only = true) {
    DWORD error = 0;
    z.m_bReadOnly = read_only ? TRUE : FALSE;
    z.m_hFile = ZUNDSS_open_file(path.c_str(), &error, read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_EQ(error, 0u) << path;
    z.alloc_memory();
  }
};

// Catches the FFD_ERROR that an engine step throws; 0 when it throws none.
template <typename Step>
FFD_ERROR thrown_by(Step step) {
  try {
    step();
  } catch (FFD_ERROR e) {
    return e;
  }
  return FFD_NOERROR;
}
