// The base class: default answers, name and path queries, setters, the
// creation probe and the error mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bare_driver.h"
#include "ffdbase.h"
#include "log_capture.h"
#include "win32_test.h"
#include "zundss.h"

namespace {

TEST(BaseClass, DefaultsAnswerNotSupportedAndTouchNothing) {
  BareDriver d;
  LogCapture log;
  uint8_t canary[64];
  std::memset(canary, 0xA5, sizeof canary);
  // The calls that take an output buffer share this canary, apart from FFDGetSizeOfData with its
  // own pointer, so a write by one of them shows in the final loop.
  auto* u32 = reinterpret_cast<DWORD*>(canary);
  struct Case {
    FFD_ERROR result;
    const char* text;
  };
  FFD_READ_INFO* read_handle = nullptr;
  // The calls run here, in list order, while the table is built; the capture therefore has to
  // exist before it.
  const Case cases[] = {
      {d.FFDGetDSSEncrypted(reinterpret_cast<FFD_BOOL*>(canary)), "FFD_NOT_SUPPORTED FFDGetDSSEncrypted()"},
      {d.FFDGetCurrentPos(u32), "FFD_NOT_SUPPORTED FFDGetCurrentPos()"},
      {d.FFDGetDictationFileSize(u32), "FFD_NOT_SUPPORTED FFDGetDictationFileSize()"},
      {d.FFDGetGranularitySize(reinterpret_cast<LPGRANULARITY_INFO>(canary)),
       "FFDGetGranularitySize() FFD_NOT_SUPPORTED"},
      {d.FFDGetAudioInfo(reinterpret_cast<FFD_AUDIO_INFO*>(canary), 26), "FFD_NOT_SUPPORTED FFDGetAudioInfo()"},
      {d.FFDGetSizeOfData(100, &read_handle), "FFD_NOT_SUPPORTED FFDGetSizeOfData()"},
      {d.FFDAudioSeek(100, u32), "FFD_NOT_SUPPORTED FFDAudioSeek()"},
      {d.FFDReadData(nullptr, 64, canary), "FFD_NOT_SUPPORTED FFDReadData()"},
      {d.FFDWriteData(1, 64, canary), "FFD_NOT_SUPPORTED FFDWriteData()"},
      {d.FFDDeleteData(10), "FFD_NOT_SUPPORTED FFDDeleteData()"},
      {d.FFDUndoLast(), "FFD_NOT_SUPPORTED FFDUndoLast()"},
      {d.FFDStoreActualFileStatus(), "FFD_NOT_SUPPORTED FFDStoreActualFileStatus()"},
      {d.FFDRestoreFileStatus(), "FFD_NOT_SUPPORTED FFDRestoreFileStatus()"},
      {d.FFDGetDownloadLength(u32), "FFD_NOT_SUPPORTED FFDGetDownloadLength()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, FFD_NOT_SUPPORTED) << c.text;
    // The whole text must match, and FFDGetGranularitySize puts its name before the error where
    // the others put it after.
    EXPECT_TRUE(log.has_error(FFD_NOT_SUPPORTED, c.text)) << c.text;
  }
  EXPECT_EQ(read_handle, nullptr);
  for (uint8_t b : canary) ASSERT_EQ(b, 0xA5);
}

TEST(BaseClass, NameAndPathBufferRules) {
  BareDriver d;
  d.set_name("Memo1.DSS.x");  // 11 characters
  d.set_path("/dict/");
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(d.FFDGetFileName(buffer, 11), FFD_BUFFER_OVERFLOW);  // an exact fit leaves no room for the NUL
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(d.FFDGetFileName(buffer, 12), FFD_NOERROR);
  EXPECT_STREQ(buffer, "Memo1.DSS.x");
  // 11 characters and the NUL fill indexes 0 to 11, so index 12 is the first byte that must stay
  // untouched.
  EXPECT_EQ(buffer[12], '#');
  EXPECT_EQ(d.FFDGetFilePath(buffer, 6), FFD_BUFFER_OVERFLOW);
  EXPECT_EQ(d.FFDGetFilePath(buffer, 7), FFD_NOERROR);
  EXPECT_STREQ(buffer, "/dict/");

  // An empty name still needs one byte for its NUL: size 0 is refused without a write, while size
  // 1 succeeds and writes just that byte.
  BareDriver empty;
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(empty.FFDGetFileName(buffer, 0), FFD_BUFFER_OVERFLOW);
  EXPECT_EQ(empty.FFDGetFilePath(buffer, 0), FFD_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(empty.FFDGetFilePath(buffer, 1), FFD_NOERROR);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
  // Room stated but no buffer: refused, not a crash.
  EXPECT_EQ(d.FFDGetFileName(nullptr, 100), FFD_INVALID_PARAMETER);
}

TEST(BaseClass, SettersAndSoundLength) {
  BareDriver d;
  // The value is stored unchanged as a number of bytes, though the setter is named for a time, and
  // 0 is accepted.
  EXPECT_EQ(d.FFDSetDiskspaceWarningTime(123456), FFD_NOERROR);
  EXPECT_EQ(d.warning_bytes(), 123456u);
  EXPECT_EQ(d.FFDSetDiskspaceWarningTime(0), FFD_NOERROR);
  EXPECT_EQ(d.warning_bytes(), 0u);
  EXPECT_EQ(d.FFDSetCallbackAddress(0x1234), FFD_NOERROR);
  EXPECT_EQ(d.callback(), 0x1234u);
  EXPECT_EQ(d.FFDSetCallbackAddress(0), FFD_NOERROR);
  EXPECT_EQ(d.callback(), 0u);
  // Starts at 99 so that the 0 read back must have been written by the call.
  DWORD length = 99;
  EXPECT_EQ(d.FFDGetSoundDataLength(&length), FFD_NOERROR);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(d.FFDGetSoundDataLength(nullptr), FFD_INVALID_PARAMETER);
}

TEST(BaseClass, WfxOfADssObjectIsAnInternalError) {
  CZundss z;
  uint8_t buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  // The answer is the same for each size, even 0, and the buffer stays as it was.
  for (DWORD size : {0u, 18u, 64u}) {
    EXPECT_EQ(z.FFDGetWfx(reinterpret_cast<WAVEFORMATEX*>(buffer), size), FFD_INTERNAL_ERROR);
  }
  for (uint8_t b : buffer) ASSERT_EQ(b, 0x5A);
}

TEST(BaseClass, EveryConstructionRegistersTheBaseModule) {
  // Other tests construct drivers too, so the test looks at the difference and not at the total:
  // two objects must add exactly two.
  const size_t before = xzunlog_test_registrations("XZUNFBASE");
  { BareDriver a, b; }
  EXPECT_EQ(xzunlog_test_registrations("XZUNFBASE"), before + 2);
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zundss-probe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_;
  BareDriver d_;
};

TEST_F(Probe, ExistingFileWithCreateNew) {
  const std::string path = dir_ + "/memo.dss";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  DWORD last_error = 0;
  EXPECT_EQ(d_.test_create_file(path.c_str(), &last_error, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL),
            FFD_FILE_ALREADY_EXISTS);
  EXPECT_EQ(last_error, ERROR_FILE_EXISTS);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Still the 3 bytes written above: the probe did not truncate the file it found.
  EXPECT_EQ(st.st_size, 3);
}

TEST_F(Probe, NewPathLeavesNoFile) {
  const std::string path = dir_ + "/new.dss";
  // The second round needs the path free again, which holds when the first left no file.
  // last_error starts at 77 so that a zero proves it was written.
  for (DWORD disposition : {static_cast<DWORD>(CREATE_NEW), static_cast<DWORD>(CREATE_ALWAYS)}) {
    DWORD last_error = 77;
    EXPECT_EQ(d_.test_create_file(path.c_str(), &last_error, GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL),
              FFD_NOERROR);
    EXPECT_EQ(last_error, 0u);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the probe left " << path;
  }
}

TEST_F(Probe, MissingFolderIsAnInvalidPath) {
  // Several folder levels are missing, and both results blame the path rather than the file.
  const std::string path = dir_ + "/no/such/folder/new.dss";
  DWORD last_error = 0;
  EXPECT_EQ(d_.test_create_file(path.c_str(), &last_error, GENERIC_WRITE, 0, CREATE_NEW, 0), FFD_INVALID_PATH);
  EXPECT_EQ(last_error, ERROR_PATH_NOT_FOUND);
}

TEST_F(Probe, FailedCloseDoesNotCount) {
  const std::string path = dir_ + "/new.dss";
  LogCapture log;
  // Makes CloseHandle fail with ERROR_INVALID_HANDLE. The probe logs that code but still answers
  // FFD_NOERROR and sets last_error to 0, so the log is where the failure can be seen.
  win32test_fail("CloseHandle", 1, ERROR_INVALID_HANDLE);
  DWORD last_error = 77;
  EXPECT_EQ(d_.test_create_file(path.c_str(), &last_error, GENERIC_WRITE, 0, CREATE_NEW, 0), FFD_NOERROR);
  EXPECT_EQ(last_error, 0u);
  EXPECT_TRUE(log.has_error(ERROR_INVALID_HANDLE, "GetLastError() after CloseHandle(hFile)"));
}

// Several system codes share one answer: 15, 3, 161 and 53 become FFD_INVALID_PATH, and 5, 65 and
// 32 become FFD_ERROR_ACCESS_DENIED. Codes that take the default branch, here 183 and 112, become
// FFD_FILE_IO_ERROR.
TEST(ErrorMapping, WholeTable) {
  BareDriver d;
  struct Row {
    DWORD win32;
    FFD_ERROR result;
    const char* text;
  };
  const Row rows[] = {
      {2, FFD_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND -> FFD_FILE_NOT_FOUND"},
      {15, FFD_INVALID_PATH, "ERROR_INVALID_DRIVE -> FFD_INVALID_PATH"},
      {3, FFD_INVALID_PATH, "ERROR_PATH_NOT_FOUND -> FFD_INVALID_PATH"},
      {161, FFD_INVALID_PATH, "ERROR_BAD_PATHNAME -> FFD_INVALID_PATH"},
      {53, FFD_INVALID_PATH, "ERROR_BAD_NETPATH -> FFD_INVALID_PATH"},
      {80, FFD_FILE_ALREADY_EXISTS, "ERROR_FILE_EXISTS -> FFD_FILE_ALREADY_EXISTS"},
      {5, FFD_ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED -> FFD_ERROR_ACCESS_DENIED"},
      {65, FFD_ERROR_ACCESS_DENIED, "ERROR_NETWORK_ACCESS_DENIED -> FFD_ERROR_ACCESS_DENIED"},
      {32, FFD_ERROR_ACCESS_DENIED, "ERROR_SHARING_VIOLATION -> FFD_ERROR_ACCESS_DENIED"},
      {19, FFD_ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT -> FFD_ERROR_WRITE_PROTECT"},
      {183, FFD_FILE_IO_ERROR, "default GetLastError() -> FFD_FILE_IO_ERROR"},
      {112, FFD_FILE_IO_ERROR, "default GetLastError() -> FFD_FILE_IO_ERROR"},
  };
  for (const Row& row : rows) {
    // Each row has a capture of its own. has_error compares the code too, which tells the 183 and
    // 112 rows apart although their texts are equal.
    LogCapture log;
    EXPECT_EQ(d.map_last_error_to_FFDError(row.win32), row.result) << row.win32;
    EXPECT_TRUE(log.has_error(row.win32, row.text)) << row.win32;
  }
  LogCapture log;
  // Zero is a success and is logged with the kind info, so a search for errors does not find it.
  EXPECT_EQ(d.map_last_error_to_FFDError(0), FFD_NOERROR);
  EXPECT_TRUE(log.has("info", "NO_ERROR - > FFD_NOERROR"));
}

}  // namespace
