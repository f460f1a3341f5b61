// A write that fails at one of its block writes, whole or cut short by a
// full disk, leaves nothing of itself behind: the file ends where it ended
// before the write, and the Save As copy, the closed dictation and the next
// write hold exactly what the host was told was written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "compacted_copy.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

constexpr uint8_t kId = 0;  // 12000 Hz, 42-byte slots
constexpr uint32_t kSlot = 42;

FFD_ERROR write(FFD_HANDLE h, const Bytes& slots) {
  return host::driver().slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(
      h, FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()), const_cast<uint8_t*>(slots.data()));
}

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

enum class Start { kNew, kNewWithAudio, kExisting };

struct Row {
  const char* name;
  Start start;
  unsigned failing_write;  // WriteFile call of the failing FFDWriteData: 40 frames take 4 blocks
  bool short_write;        // 300 bytes reach the disk before the failure
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class HostWriteFailure : public ::testing::TestWithParam<Row> {
 protected:
  host::TemporaryFolder temp_;
};

TEST_P(HostWriteFailure, NothingOfTheFailedWriteIsKept) {
  const Row& row = GetParam();
  const std::string path = temp_.file("memo.dss");
  Bytes told;  // what the host was told was written
  FFD_HANDLE h = 0;
  FFD_ERROR error = 99;
  uint32_t next = 0;  // frame numbers of new audio
  if (row.start == Start::kExisting) {
    readtest::write_dictation(path, readtest::frames_of(kId, 120));
    told = fixture::host_slots(readtest::frames_of(kId, 120));
    next = 1000;
    h = host::open_existing(path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, 120 * kSlot, &real), FFD_NOERROR);
  } else {
    h = host::create_new(path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    if (row.start == Start::kNewWithAudio) {
      const Bytes first = fixture::host_slots(fixture::make_frames(kId, 20, next));
      next += 20;
      ASSERT_EQ(write(h, first), FFD_NOERROR);
      told = first;
    }
  }
  ASSERT_NE(h, 0u);
  const long size_before = file_size(path);

  if (row.short_write) {
    win32test_short_write(row.failing_write, 300, ERROR_DISK_FULL);
  } else {
    win32test_fail("WriteFile", row.failing_write, ERROR_DISK_FULL);
  }
  EXPECT_EQ(write(h, fixture::host_slots(fixture::make_frames(kId, 40, next))), FFD_FILE_IO_ERROR);
  next += 40;
  win32test_reset();
  EXPECT_EQ(file_size(path), size_before) << "the file ends where it ended before the failed write";
  EXPECT_EQ(readtest::sound_length(h), told.size());

  // Writing goes on after the failure.
  const Bytes after = fixture::host_slots(fixture::make_frames(kId, 15, next));
  ASSERT_EQ(write(h, after), FFD_NOERROR);
  told.insert(told.end(), after.begin(), after.end());

  ASSERT_EQ(host::driver().slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h, "copy.dss"), FFD_NOERROR);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(compact::read_sound(path), told) << "the closed dictation";
  EXPECT_EQ(compact::read_sound(temp_.file("copy.dss")), told) << "the Save As copy";
}

// When the file cannot be cut back at once, the close does it before it keeps
// the file in place.
TEST(HostWriteFailureCut, TheCloseCutsWhatTheFailedWriteCouldNotTakeBack) {
  host::TemporaryFolder temp;
  const std::string path = temp.file("memo.dss");
  readtest::write_dictation(path, readtest::frames_of(kId, 120));
  const long size = file_size(path);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 120 * kSlot, &real), FFD_NOERROR);
  win32test_short_write(2, 300, ERROR_DISK_FULL);
  win32test_fail("SetEndOfFile", 1, ERROR_ACCESS_DENIED);
  host::LogCapture log;
  EXPECT_EQ(write(h, fixture::host_slots(fixture::make_frames(kId, 40, 1000))), FFD_FILE_IO_ERROR);
  EXPECT_TRUE(log.has_error(ERROR_ACCESS_DENIED, "GetLastError() after SetEndOfFile()"));
  win32test_reset();
  EXPECT_GT(file_size(path), size);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(file_size(path), size);
  EXPECT_EQ(compact::read_sound(path), fixture::host_slots(readtest::frames_of(kId, 120)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostWriteFailure,
    ::testing::Values(Row{"NewFirstBlock", Start::kNew, 1, false}, Row{"NewFirstBlockShort", Start::kNew, 1, true},
                      Row{"NewMiddleBlock", Start::kNew, 2, false}, Row{"NewMiddleBlockShort", Start::kNew, 2, true},
                      Row{"NewLastBlock", Start::kNew, 4, false}, Row{"NewLastBlockShort", Start::kNew, 4, true},
                      Row{"NewWithAudioFirstBlock", Start::kNewWithAudio, 1, false},
                      Row{"NewWithAudioFirstBlockShort", Start::kNewWithAudio, 1, true},
                      Row{"NewWithAudioMiddleBlock", Start::kNewWithAudio, 3, false},
                      Row{"NewWithAudioMiddleBlockShort", Start::kNewWithAudio, 3, true},
                      Row{"NewWithAudioLastBlock", Start::kNewWithAudio, 4, false},
                      Row{"NewWithAudioLastBlockShort", Start::kNewWithAudio, 4, true},
                      Row{"ExistingFirstBlock", Start::kExisting, 1, false},
                      Row{"ExistingFirstBlockShort", Start::kExisting, 1, true},
                      Row{"ExistingMiddleBlock", Start::kExisting, 2, false},
                      Row{"ExistingMiddleBlockShort", Start::kExisting, 2, true},
                      Row{"ExistingLastBlock", Start::kExisting, 4, false},
                      Row{"ExistingLastBlockShort", Start::kExisting, 4, true}),
    [](const ::testing::TestParamInfo<Row>& param_info) { return std::string(param_info.param.name); });

}  // namespace
