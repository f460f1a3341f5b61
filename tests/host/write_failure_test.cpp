// A write that fails at one of its block writes, whole or cut short by a
// full disk, leaves nothing of itself behind: the file ends where it ended
// before the write, and the Save As copy, the closed dictation and the next
// write hold exactly what the host was told was written.
//
// While nothing is traced the new blocks go to the file in runs, one
// WriteFile for up to 32 contiguous blocks; traced, every block has its own
// WriteFile. Both are failed at every block boundary and inside blocks.
#include <gtest/gtest.h>

#include <memory>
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
  return host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()),
                                const_cast<uint8_t*>(slots.data()));
}

using fixture::file_size;

enum class Start { kNew, kNewWithAudio, kExisting };

constexpr DWORD kWhole = 0xFFFFFFFFu;  // the call fails before any byte reaches the disk

struct Row {
  std::string name;
  Start start;
  bool traced;             // a log capture is on: one WriteFile per block
  uint32_t frames;         // of the failing write: 40 frames take 4 blocks, 400 take 33
  unsigned failing_write;  // WriteFile call of the failing FFDWriteData
  DWORD bytes;             // that reach the disk before the failure, or kWhole
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> rows() {
  const struct {
    const char* name;
    Start start;
  } starts[] = {{"New", Start::kNew}, {"NewWithAudio", Start::kNewWithAudio}, {"Existing", Start::kExisting}};
  std::vector<Row> out;
  for (const auto& start : starts) {
    const std::string name = start.name;
    // Untraced: the four blocks in one WriteFile, failed before its first
    // byte, cut at every block boundary and inside every block, and with
    // every byte written but the call failed all the same.
    out.push_back({name + "RunFails", start.start, false, 40, 1, kWhole});
    for (const DWORD bytes : {0u, 300u, 512u, 812u, 1024u, 1324u, 1536u, 1836u, 2047u, 2048u}) {
      out.push_back({name + "RunCutAt" + std::to_string(bytes), start.start, false, 40, 1, bytes});
    }
    // Traced: the first, a middle and the last block write, whole or cut
    // short after 300 bytes.
    const unsigned middle = start.start == Start::kNewWithAudio ? 3 : 2;
    const struct {
      const char* name;
      unsigned nth;
    } blocks[] = {{"FirstBlock", 1}, {"MiddleBlock", middle}, {"LastBlock", 4}};
    for (const auto& block : blocks) {
      out.push_back({name + "Traced" + block.name, start.start, true, 40, block.nth, kWhole});
      out.push_back({name + "Traced" + block.name + "Short", start.start, true, 40, block.nth, 300});
    }
  }
  // More blocks than one run: the second run fails, whole or cut short, or
  // the first is cut inside its last block.
  out.push_back({"ExistingSecondRunFails", Start::kExisting, false, 400, 2, kWhole});
  out.push_back({"ExistingSecondRunCutAt300", Start::kExisting, false, 400, 2, 300});
  out.push_back({"ExistingFirstRunCutInItsLastBlock", Start::kExisting, false, 400, 1, 31 * 512 + 300});
  out.push_back({"ExistingFirstRunCutAtItsEnd", Start::kExisting, false, 400, 1, 32 * 512});
  return out;
}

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

  win32test_reset();
  if (row.bytes == kWhole) {
    win32test_fail("WriteFile", row.failing_write, ERROR_DISK_FULL);
  } else {
    win32test_short_write(row.failing_write, row.bytes, ERROR_DISK_FULL);
  }
  std::unique_ptr<host::LogCapture> log;
  if (row.traced) log = std::make_unique<host::LogCapture>();
  EXPECT_EQ(write(h, fixture::host_slots(fixture::make_frames(kId, row.frames, next))), FFD_FILE_IO_ERROR);
  if (row.traced) {
    EXPECT_TRUE(log->has_error(FFD_FILE_IO_ERROR, "catched in append_data_to_file()"))
        << "the failure is one of a block write";
  }
  log.reset();
  EXPECT_EQ(win32test_calls("WriteFile"), row.failing_write) << "the failed call was the write's last: no flush";
  next += row.frames;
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
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced: one WriteFile per block" : "untraced: the blocks in one WriteFile");
    host::TemporaryFolder temp;
    const std::string path = temp.file("memo.dss");
    readtest::write_dictation(path, readtest::frames_of(kId, 120));
    const long size = file_size(path);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, 120 * kSlot, &real), FFD_NOERROR);
    // A whole block and 300 bytes of the next reach the disk.
    if (traced) {
      win32test_short_write(2, 300, ERROR_DISK_FULL);
    } else {
      win32test_short_write(1, 512 + 300, ERROR_DISK_FULL);
    }
    win32test_fail("SetEndOfFile", 1, ERROR_ACCESS_DENIED);
    std::unique_ptr<host::LogCapture> log;
    if (traced) log = std::make_unique<host::LogCapture>();
    EXPECT_EQ(write(h, fixture::host_slots(fixture::make_frames(kId, 40, 1000))), FFD_FILE_IO_ERROR);
    if (traced) {
      EXPECT_TRUE(log->has_error(ERROR_ACCESS_DENIED, "GetLastError() after SetEndOfFile()"));
    }
    log.reset();
    EXPECT_EQ(win32test_calls("SetEndOfFile"), 1u);
    win32test_reset();
    EXPECT_GT(file_size(path), size);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_EQ(file_size(path), size);
    EXPECT_EQ(compact::read_sound(path), fixture::host_slots(readtest::frames_of(kId, 120)));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostWriteFailure, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& param_info) { return param_info.param.name; });

}  // namespace
