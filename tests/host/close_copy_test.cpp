// What the close and Save As write is exactly what a read delivers: no
// frame of a first write that failed, no frame that a repaired record
// reaches past its acknowledged end; and the close-time header fields that
// a write renews.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using readtest::Dictation;

FFD_ERROR write(FFD_HANDLE h, const std::vector<fixture::Frame>& frames, uint32_t method = FFD_METHOD_INSERT) {
  Bytes buffer = fixture::host_slots(frames);
  return host::on(h).write_data(method, static_cast<uint32_t>(buffer.size()), buffer.data());
}

Bytes sound_of(FFD_HANDLE h) {
  uint32_t real = 0;
  EXPECT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  return readtest::read_bytes(h, readtest::sound_length(h), 4096);
}

class HostCloseCopy : public ::testing::Test {
 protected:
  std::string dss() const { return temp_.file("memo.dss"); }
  std::string copy() const { return temp_.file("copy.dss"); }

  host::TemporaryFolder temp_;
};

// 30 frames take three blocks; their write fails, wholly or after some
// bytes reached the disk (a full disk, a quota). Untraced the three blocks
// go to the file in one WriteFile; traced each block has its own.
TEST_F(HostCloseCopy, AFailedFirstWriteLeavesNoSoundInTheCopyOrTheClosedFile) {
  const struct {
    const char* what;
    bool traced;
    unsigned nth;  // the WriteFile that fails
    DWORD bytes;   // written before it fails; 0: nothing
  } rows[] = {
      {"the run of blocks", false, 1, 0},
      {"the run, cut inside the first block", false, 1, 300},
      {"the run, cut after the first block", false, 1, 512},
      {"the run, cut inside the second block", false, 1, 612},
      {"the run, cut after the second block", false, 1, 1024},
      {"the run, cut inside the last block", false, 1, 1535},
      {"the run, every byte written but the call failed", false, 1, 1536},
      {"traced: the first block", true, 1, 0},
      {"traced: the first block, cut short", true, 1, 300},
      {"traced: the second block", true, 2, 0},
      {"traced: the second block, cut short", true, 2, 100},
      {"traced: the last block", true, 3, 0},
      {"traced: the last block, cut short", true, 3, 511},
  };
  const std::vector<fixture::Frame> frames = readtest::frames_of(0, 30);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    compact::empty_folder(temp_.path());
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::create_new(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    win32test_reset();
    if (row.bytes == 0) {
      win32test_fail("WriteFile", row.nth, ERROR_DISK_FULL);
    } else {
      win32test_short_write(row.nth, row.bytes, ERROR_DISK_FULL);
    }
    std::unique_ptr<host::LogCapture> log;
    if (row.traced) log = std::make_unique<host::LogCapture>();
    EXPECT_EQ(write(h, frames), FFD_FILE_IO_ERROR);
    log.reset();
    EXPECT_EQ(win32test_calls("WriteFile"), row.nth) << "a block write failed, not the flush";
    win32test_reset();
    EXPECT_EQ(readtest::sound_length(h), 0u) << "nothing was acknowledged";

    ASSERT_EQ(host::on(h).save_as(copy().c_str()), FFD_NOERROR);
    EXPECT_EQ(fixture::read_file(copy()).size(), compact::kHeaderBytes) << "the copy holds its header blocks alone";
    EXPECT_TRUE(compact::read_sound(copy()).empty());
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_EQ(fixture::read_file(dss()).size(), compact::kHeaderBytes) << "the closed dictation too";
    EXPECT_TRUE(compact::read_sound(dss()).empty());
    EXPECT_EQ(compact::folder(temp_.path()), (std::vector<std::string>{"copy.dss", "memo.dss"}));
  }
}

// A status stored before any audio is a list without sound; restored after
// a write it must not count the reset record as a frame of that write.
TEST_F(HostCloseCopy, AStatusStoredBeforeAnyAudioRestoresAsNoSound) {
  const std::vector<fixture::Frame> frames = readtest::frames_of(0, 50);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  ASSERT_EQ(host::on(h).store_actual_file_status(), FFD_NOERROR);
  ASSERT_EQ(write(h, std::vector<fixture::Frame>(frames.begin(), frames.begin() + 30)), FFD_NOERROR);
  ASSERT_EQ(host::on(h).restore_file_status(), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), 0u);
  EXPECT_EQ(readtest::current_pos(h), 0u);
  ASSERT_EQ(host::on(h).save_as(copy().c_str()), FFD_NOERROR);
  EXPECT_TRUE(compact::read_sound(copy()).empty());

  // Recording goes on from there.
  const std::vector<fixture::Frame> later(frames.begin() + 30, frames.end());
  ASSERT_EQ(write(h, later), FFD_NOERROR);
  const Bytes expected = fixture::host_slots(later);
  EXPECT_TRUE(sound_of(h) == expected);
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_TRUE(compact::read_sound(dss()) == expected);
}

// The repair of a list taken over moves a record's EndBlock to the number
// of blocks in the file and keeps its msEndPos: a read delivers the
// acknowledged frames only, and so must the copy and the close.
TEST_F(HostCloseCopy, ARepairedRecordIsCopiedAsFarAsAReadDelivers) {
  const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 60));
  ASSERT_EQ(d.blocks, 5u);
  uint32_t last_of_1 = d.frame(1, 0);
  while (d.layout[last_of_1 + 1].block == 1) ++last_of_1;
  // Blocks 0 and 1, then frames 0 to 4 of block 3 ending at the block count
  // of the list (2 + 1 = 3): repaired to end at block 5, the file's count.
  const std::vector<fixture::DirEntry> list = {fixture::dir_entry_for(d.layout, 0, last_of_1, d.ms()),
                                               fixture::dir_entry_for(d.layout, d.frame(3, 0), d.frame(3, 4), d.ms())};
  fixture::write_file(d.dir_path(), fixture::dir_image(list));
  const Bytes expected = fixture::expected_host_data(d.frames, d.layout, list);

  host::LogCapture log;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  ASSERT_TRUE(log.has("info", "DSS-file matches with directory file.")) << "the list was repaired and taken over";
  const std::vector<fixture::DirEntry> repaired = fixture::parse_dir_image(fixture::read_file(d.dir_path()));
  ASSERT_TRUE(sound_of(h) == expected) << "a read delivers the acknowledged frames";
  ASSERT_EQ(host::on(h).save_as(copy().c_str()), FFD_NOERROR);
  EXPECT_TRUE(compact::read_sound(copy()) == expected) << "the copy";
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_TRUE(compact::read_sound(dss()) == expected) << "the closed dictation";
  (void)repaired;
}

uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// A write renews the end date and time that the close puts into header 1,
// and the length of header 1 and of header 2 follows the sound, whether the
// close keeps the file or rebuilds it.
TEST_F(HostCloseCopy, AWriteRenewsTheEndDateTimeAndTheLengthsAtTheClose) {
  for (bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "inserted in front: rebuilt" : "appended: closed in place");
    fixture::Header1 h1;
    h1.chStartDate = "200102";
    h1.chStartTime = "030405";
    fixture::Header2 h2;
    h2.byCompressionId = 0;
    h2.msLength = 777;
    fixture::write_dictation(dss(), fixture::ordinary_headers(h1, h2), 0, 100);
    std::remove(temp_.file("memo.DIR").c_str());
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, rebuild ? 0 : 100 * 42, &real), FFD_NOERROR);
    const time_t before = time(nullptr);
    ASSERT_EQ(write(h, readtest::frames_of(0, 2500)), FFD_NOERROR);
    const time_t after = time(nullptr);
    ASSERT_EQ(host::close(h), FFD_NOERROR);

    const Bytes file = fixture::read_file(dss());
    const std::string length(file.begin() + 0x3E, file.begin() + 0x44);
    // Date and time together, so that a write across midnight holds too.
    EXPECT_TRUE(fixture::stamped_between(file, fixture::kEndStamp, before, after))
        << fixture::stamp(file, fixture::kEndStamp);
    // 2600 frames of 24 ms: 62.4 s.
    EXPECT_EQ(length, fixture::digits(0, 1, 2));
    EXPECT_EQ(le32(file, 512 + 0x12), 62400u) << "msLength of header 2";
  }
}

}  // namespace
