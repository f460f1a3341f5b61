// The file primitives: raw Win32 errors, counts, and their error lines.
#include <gtest/gtest.h>

#include "dss_fixture.h"
#include "file_io.h"
#include "log_capture.h"
#include "win32_test.h"
#include "zundss.h"

namespace {

// Each test gets its own 1000-byte file, every byte 0x42, so short reads can be counted and bytes
// that were really read can be recognised.
class Primitives : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("f.bin");
    fixture::write_file(path_, fixture::Bytes(1000, 0x42));
  }
  // The error starts at 99, so the check for 0 passes only if a successful open writes the code
  // itself. The write tests must ask for GENERIC_WRITE, as the default access is read-only.
  HANDLE open(DWORD access = GENERIC_READ) {
    DWORD error = 99;
    HANDLE h = ZUNDSS_open_file(path_.c_str(), &error, access, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(error, 0u);
    return h;
  }
  fixture::TempDir dir_;
  std::string path_;
};

TEST_F(Primitives, OpenAndCloseTwice) {
  LogCapture log;
  DWORD error = 0;
  EXPECT_EQ(ZUNDSS_open_file(dir_.file("missing").c_str(), &error, GENERIC_READ, 0, OPEN_EXISTING), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(log.has_error(ERROR_FILE_NOT_FOUND, "GetLastError() after CreateFile()"));
  EXPECT_EQ(ZUNDSS_open_file(dir_.file("no/dir/f").c_str(), &error, GENERIC_READ, 0, OPEN_EXISTING), nullptr);
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

  HANDLE h = open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZUNDSS_close_file(h), 0u);
  // Closing clears the caller's variable, which is why the second close has no valid handle to
  // work on and answers ERROR_INVALID_HANDLE.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ZUNDSS_close_file(h), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(log.has_error(ERROR_INVALID_HANDLE, "GetLastError() after CloseHandle(rhFile_p)"));
}

TEST_F(Primitives, ReadsNearAndAtTheEnd) {
  HANDLE h = open();
  BYTE buffer[512];
  DWORD read = 0;
  // From offset 900 only 100 of the 1000 bytes remain, so a request for 512 succeeds with a count
  // of 100.
  ASSERT_EQ(ZUNDSS_set_position_file(h, 900, FILE_BEGIN), 0u);
  EXPECT_EQ(ZUNDSS_read_file(h, buffer, 512, &read), 0u);
  EXPECT_EQ(read, 100u);
  // Reading at the very end is no error: the code stays 0 and only the count of 0 tells the caller
  // that the data is finished.
  EXPECT_EQ(ZUNDSS_read_file(h, buffer, 512, &read), 0u);
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(ZUNDSS_set_position_file(h, 0, FILE_BEGIN), 0u);
  // The count pointer may be null. Byte 511 was not reached by the 100-byte read before, so its
  // value shows that this read filled the whole buffer.
  EXPECT_EQ(ZUNDSS_read_file(h, buffer, 512, nullptr), 0u);
  EXPECT_EQ(buffer[511], 0x42);
  ZUNDSS_close_file(h);
}

TEST_F(Primitives, FailuresAnswerTheWin32CodeWithTheirLine) {
  HANDLE h = open(GENERIC_READ | GENERIC_WRITE);
  BYTE buffer[16] = {};
  // Starts at 77 so that the 0 expected after the failed read must have been written by that call.
  DWORD count = 77;
  LogCapture log;
  win32test_fail("ReadFile", 1, ERROR_IO_DEVICE);
  EXPECT_EQ(ZUNDSS_read_file(h, buffer, 16, &count), ERROR_IO_DEVICE);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(log.has_error(ERROR_IO_DEVICE, "GetLastError() after ReadFile()"));
  win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
  EXPECT_EQ(ZUNDSS_write_file(h, buffer, 16, &count), ERROR_DISK_FULL);
  EXPECT_TRUE(log.has_error(ERROR_DISK_FULL, "GetLastError() after WriteFile()"));
  win32test_fail("SetFilePointer", 1, ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(ZUNDSS_set_position_file(h, 10, FILE_BEGIN), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(log.has_error(ERROR_NEGATIVE_SEEK, "GetLastError() after SetFilePointer()"));
  win32test_fail("CloseHandle", 1, ERROR_IO_DEVICE);
  EXPECT_EQ(ZUNDSS_close_file(h), ERROR_IO_DEVICE);
  EXPECT_NE(h, nullptr);  // the handle is kept
  // A failed close leaves the file open: the same handle still takes a write, here without a
  // count, and the next close succeeds.
  EXPECT_EQ(ZUNDSS_write_file(h, buffer, 16, nullptr), 0u);
  EXPECT_EQ(ZUNDSS_close_file(h), 0u);
}

TEST_F(Primitives, FreeSpaceIsClampedTo32Bits) {
  DWORD free_bytes = 1;
  // 5 << 30 is 5368709120, above the 32-bit maximum; plain truncation would report 1073741824
  // instead of 4294967295.
  win32test_set_free_space(5ull << 30);
  EXPECT_EQ(ZUNDSS_get_disk_free_space_ex(path_.c_str(), &free_bytes), 0u);
  EXPECT_EQ(free_bytes, 4294967295u);
  win32test_set_free_space(1 << 20);
  EXPECT_EQ(ZUNDSS_get_disk_free_space_ex(path_.c_str(), &free_bytes), 0u);
  EXPECT_EQ(free_bytes, 1048576u);

  // The file's directory is asked, the name dropped; the directory alone asks the same.
  LogCapture log;
  EXPECT_EQ(ZUNDSS_get_disk_free_space_ex((dir_.path() + "/").c_str(), &free_bytes), 0u);
  EXPECT_EQ(ZUNDSS_get_disk_free_space_ex(path_.c_str(), &free_bytes), 0u);
  size_t asked = 0;
  // The capture began after the two clamping calls, so only the two queries above can add a
  // directory record.
  for (const auto& r : log.records()) {
    if (std::string(r.name) == "szDirectoryName") {
      EXPECT_EQ(std::string(r.text), dir_.path() + "/");
      ++asked;
    }
  }
  EXPECT_EQ(asked, 2u);

  // The previous query succeeded, so the 0 expected here shows that a failure resets the result
  // rather than leaving an old size behind.
  win32test_fail("GetDiskFreeSpaceExA", 1, ERROR_NOT_READY);
  EXPECT_EQ(ZUNDSS_get_disk_free_space_ex(path_.c_str(), &free_bytes), ERROR_NOT_READY);
  EXPECT_EQ(free_bytes, 0u);
  EXPECT_TRUE(log.has_error(ERROR_NOT_READY, "GetLastError() after GetDiskFreeSpaceEx()"));
  // A directory part beyond its limit cannot be asked.
  const std::string long_dir = "/" + std::string(300, 'd') + "/f.dss";
  EXPECT_NE(ZUNDSS_get_disk_free_space_ex(long_dir.c_str(), &free_bytes), 0u);
  EXPECT_EQ(free_bytes, 0u);
}

}  // namespace
