// The directory file beside a dictation through the table: created, taken
// over and matched, repaired or reset, never touched by read-only opens,
// and held by one writer at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "host_api.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using fixture::DirEntry;

using fixture::kDeleted;
using fixture::kLive;
using fixture::kUndoable;
constexpr uint32_t kMatching = 31;  // the matching's own result, logged with the reset

using fixture::file_size;

using fixture::dir_entry;

bool has_value(const host::LogCapture& log, const std::string& name, const std::string& text) {
  for (const auto& r : log.records()) {
    if (std::string("value") == r.kind && name == r.name && text == r.text) return true;
  }
  return false;
}

class HostDirectory : public ::testing::Test {
 protected:
  // A dictation of id 0 frames; answers its layout.
  fixture::DataBlocks dictation(uint32_t frames, const std::string& name = "memo.dss") {
    return fixture::write_dictation(dir_.file(name), fixture::ordinary_headers(), 0, frames);
  }
  std::string dss() const { return dir_.file("memo.dss"); }
  std::string dir_file() const { return dir_.file("memo.DIR"); }

  FFD_HANDLE open(const std::string& path, uint32_t access = FFD_ACCESS_READWRITE, FFD_ERROR expected = FFD_NOERROR) {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error, access);
    EXPECT_EQ(error, expected) << path;
    EXPECT_EQ(h != 0, expected == FFD_NOERROR) << path;
    return h;
  }

  fixture::TempDir dir_;
};

TEST_F(HostDirectory, NewDictationEmptiesTheDirFileLeftBeside) {
  fixture::write_file(dir_file(), fixture::dir_image({dir_entry(kLive, 0, 0, 0, 3)}));
  host::LogCapture log;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(dss(), &error);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(error, FFD_NOERROR);
  EXPECT_EQ(file_size(dir_file()), 0) << "emptied, and empty until the first flush";
  EXPECT_FALSE(log.has("info", "Existing directory file"));
  EXPECT_TRUE(log.has("info", "Reset dir file"));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostDirectory, AnEmptyOrTooShortDirFileIsCreatedAnew) {
  dictation(60);
  for (size_t size : {0, 1, 18}) {
    fixture::write_file(dir_file(), Bytes(size, 0x01));
    host::LogCapture log;
    win32test_reset();
    const FFD_HANDLE h = open(dss());
    ASSERT_NE(h, 0u) << size;
    EXPECT_EQ(win32test_calls("DeleteFileA"), 1u) << size;
    EXPECT_EQ(file_size(dir_file()), 0) << size;
    EXPECT_TRUE(log.has("info", "Reset dir file")) << size;
    EXPECT_FALSE(log.has("info", "Log in create_directory_file()")) << size << ": nothing matched";
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

TEST_F(HostDirectory, ADirFileLeftBehindIsMatchedRepairedOrReset) {
  struct Case {
    const char* what;
    uint32_t frames;  // of the dictation
    uint32_t blocks;  // data blocks that makes
    bool whole_file;  // one live record over the first `list_blocks` blocks
    uint32_t list_blocks;
    bool repaired;
    bool match;
  };
  const Case cases[] = {
      {"one record over every block", 60, 5, true, 5, false, true},
      {"two blocks appended after the last flush", 80, 7, true, 5, false, false},
      {"repair: the last piece ends at the old block count", 80, 7, false, 0, true, true},
  };
  for (const Case& c : cases) {
    const fixture::DataBlocks layout = dictation(c.frames);
    ASSERT_EQ(layout.block_count, c.blocks) << c.what;
    std::vector<DirEntry> list;
    if (c.whole_file) {
      list = {dir_entry(kLive, 0, 0, c.list_blocks - 1, 5)};
    } else {
      list = {dir_entry(kLive, 0, 0, 0, 3), dir_entry(kLive, 2, 0, 5, 0)};  // 1 + 4 blocks in a file of 7
    }
    const Bytes image = fixture::dir_image(list);
    fixture::write_file(dir_file(), image);

    host::LogCapture log;
    const FFD_HANDLE h = open(dss());
    ASSERT_NE(h, 0u) << c.what;
    EXPECT_TRUE(log.has("info", "Existing directory file")) << c.what;
    EXPECT_EQ(log.has("info", "dwBlocksInFile != dwBlockCounter, try to recover"), !c.whole_file || !c.match) << c.what;
    EXPECT_EQ(has_value(log, "Old pEntry->EndBlock", "5"), c.repaired) << c.what;
    EXPECT_EQ(log.has("info", "DSS-file matches with directory file."), c.match) << c.what;
    EXPECT_EQ(log.has_error(kMatching, "by check_dir_sf_matching()"), !c.match) << c.what;
    EXPECT_EQ(log.has("info", "No recovering possible, dir file reseted"), !c.match) << c.what;
    EXPECT_EQ(log.has("info", "Reset dir file"), !c.match) << c.what;
    EXPECT_EQ(fixture::read_file(dir_file()), image) << c.what << ": the open writes nothing";
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

// A list whose block count matches the file but whose live records claim
// blocks, frames or a duration that the file does not hold is no list of
// this dictation: it is reset, and the sound is the file's own.
TEST_F(HostDirectory, RecordsBeyondTheFileResetTheList) {
  const fixture::DataBlocks layout = dictation(60);
  ASSERT_EQ(layout.block_count, 5u);
  FFD_HANDLE h = open(dss());
  ASSERT_NE(h, 0u);
  const uint32_t own_length = readtest::sound_length(h);
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  ASSERT_EQ(own_length, 60u * 42u) << "bytes: 42 a frame";
  constexpr uint32_t g = 24;  // ms a frame

  auto piece = [](uint32_t ms_start, uint32_t start_block, uint8_t start_frame, uint32_t ms_end, uint32_t end_block,
                  uint8_t end_frame, uint8_t status = kLive) {
    DirEntry e = dir_entry(status, start_block, start_frame, end_block, end_frame);
    e.msStartPos = ms_start;
    e.msEndPos = ms_end;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<DirEntry> list;  // every one counts the file's 5 blocks
    bool reset;
  };
  const Case cases[] = {
      {"one piece over the whole file", {piece(0, 0, 0, 59 * g, 4, 11)}, false},
      {"two pieces, one deleted beyond the file",
       {piece(0, 0, 0, 59 * g, 3, 11), dir_entry(kDeleted, 90, 0, 90, 0)},
       false},
      {"a duration of far more frames than the file", {piece(0, 0, 0, 0xF0000000u, 4, 11)}, true},
      {"the last frame one past the file's end", {piece(g, 0, 1, 60 * g, 4, 11)}, true},
      {"a start block beyond the table", {piece(0, 100, 0, 0, 100, 0), piece(0, 0, 0, 0, 3, 0)}, true},
      {"a start frame beyond the frames of the file", {piece(0, 0, 200, 0, 4, 0)}, true},
      {"an end before the start", {piece(1000, 0, 0, 0, 4, 0)}, true},
      {"a duration of no whole frames", {piece(0, 0, 0, 59 * g - 1, 4, 11)}, true},
      // An undo makes these live without a second look.
      {"an undoable piece beyond the file", {piece(0, 0, 0, 47 * g, 3, 11), dir_entry(kUndoable, 90, 0, 90, 0)}, true},
      {"an undoable piece of far more frames than the file",
       {piece(0, 0, 0, 47 * g, 3, 11), piece(0, 0, 0, 0xF0000000u, 0, 0, kUndoable)},
       true},
      {"an undoable piece of no whole frames",
       {piece(0, 0, 0, 47 * g, 3, 11), piece(0, 0, 0, g + 1, 0, 0, kUndoable)},
       true},
      {"a status of every bit beyond the file", {piece(0, 0, 0, 47 * g, 3, 11), dir_entry(0xFF, 90, 0, 90, 0)}, true},
  };
  for (const Case& c : cases) {
    dictation(60);  // a close rebuilds the file from a list it kept
    fixture::write_file(dir_file(), fixture::dir_image(c.list));
    host::LogCapture log;
    h = open(dss());
    ASSERT_NE(h, 0u) << c.what;
    EXPECT_TRUE(log.has("info", "DSS-file matches with directory file.")) << c.what << ": the counts match";
    EXPECT_EQ(log.has("info", "Dir file records beyond the DSS-file, dir file reseted"), c.reset) << c.what;
    EXPECT_EQ(log.has("info", "Reset dir file"), c.reset) << c.what;
    EXPECT_EQ(readtest::sound_length(h), own_length) << c.what;
    if (c.reset) {
      EXPECT_EQ(host::on(h).undo_last(), FFD_NOTHING_TO_UNDO) << c.what;
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

TEST_F(HostDirectory, AFullListIsMatchedWhateverTheLastFiveBytesHold) {
  const fixture::DataBlocks layout = dictation(42600);
  constexpr uint32_t kRecords = 3449;
  ASSERT_GE(layout.block_count, kRecords);
  // One block per record, the last record over the blocks that remain.
  std::vector<DirEntry> list;
  for (uint32_t b = 0; b + 1 < kRecords; ++b) list.push_back(dir_entry(b % 2 ? kDeleted : kLive, b, 0, b, 0));
  list.push_back(dir_entry(kLive, kRecords - 1, 0, layout.block_count - 1, 0));
  Bytes image = fixture::dir_image(list);
  for (size_t i = kRecords * fixture::kDirEntrySize; i < image.size(); ++i) image[i] = 0x01;
  fixture::write_file(dir_file(), image);

  host::LogCapture log;
  const FFD_HANDLE h = open(dss());
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(log.has("info", "DSS-file matches with directory file."));
  EXPECT_FALSE(log.has("info", "dwBlocksInFile != dwBlockCounter, try to recover"));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostDirectory, ReadOnlyOpensTouchNoDirFile) {
  dictation(60);
  const Bytes image = fixture::dir_image({dir_entry(kLive, 0, 0, 1, 0)});
  for (bool left_behind : {false, true}) {
    std::remove(dir_file().c_str());
    if (left_behind) fixture::write_file(dir_file(), image);
    host::LogCapture log;
    win32test_reset();
    const FFD_HANDLE h = open(dss(), FFD_ACCESS_READONLY);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(win32test_calls("CreateFileA"), 1u) << "the dictation only";
    EXPECT_EQ(win32test_calls("DeleteFileA"), 0u);
    EXPECT_TRUE(log.has("info", "Reset dir file"));
    EXPECT_FALSE(log.has("info", "Existing directory file"));
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    if (left_behind) {
      EXPECT_EQ(fixture::read_file(dir_file()), image);
    } else {
      EXPECT_EQ(file_size(dir_file()), -1) << "no directory file made";
    }
  }
}

TEST_F(HostDirectory, TwoDictationsWithOneDirNameHaveOneWriter) {
  dictation(60, "memo.dss");
  dictation(60, "memo.ds2");
  const FFD_HANDLE first = open(dss());
  ASSERT_NE(first, 0u);
  {
    host::LogCapture log;
    open(dir_.file("memo.ds2"), FFD_ACCESS_READWRITE, FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has("error", "GetLastError() after CreateFile(...)"));
  }
  const FFD_HANDLE reader = open(dir_.file("memo.ds2"), FFD_ACCESS_READONLY);
  EXPECT_EQ(host::close(reader), FFD_NOERROR);
  EXPECT_EQ(host::close(first), FFD_NOERROR);
  // With the first one closed the directory file is free again.
  const FFD_HANDLE second = open(dir_.file("memo.ds2"));
  EXPECT_EQ(host::close(second), FFD_NOERROR);
}

TEST_F(HostDirectory, AnOpenThatFailsAfterTheSetUpReleasesTheDirFile) {
  dictation(60);
  win32test_reset();
  const FFD_HANDLE h = open(dss());
  const unsigned reads = win32test_calls("ReadFile");
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  std::remove(dir_file().c_str());

  // The last read of an open is the end of its length scan, after the set-up.
  win32test_reset();
  win32test_fail("ReadFile", reads, ERROR_ACCESS_DENIED);
  open(dss(), FFD_ACCESS_READWRITE, FFD_FILE_IO_ERROR);
  EXPECT_EQ(file_size(dir_file()), 0) << "the directory file stays for the next open";
  // Still held, it would refuse this open.
  const FFD_HANDLE again = open(dss());
  EXPECT_EQ(host::close(again), FFD_NOERROR);
}

}  // namespace

namespace {

// A crash inside the flush of the first edit can leave the .DIR cut short,
// holding the first records of the edit's list only. Such a list is not
// taken up when it leaves out blocks in which frames start: the open
// resets it and plays the file in its own order, all of its audio.
TEST_F(HostDirectory, AListCutShortIsNotTakenUpOverFramesItLeavesOut) {
  dictation(60);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  Bytes written;
  for (const fixture::Frame& f : fixture::make_frames(0, 13, 100)) {
    const Bytes s = fixture::host_slot(f);
    written.insert(written.end(), s.begin(), s.end());
  }
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 60 * 42, &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(written.size()), written.data()),
            FFD_NOERROR);
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(written.size()), written.data()),
            FFD_NOERROR);
  Bytes original;
  for (uint32_t n = 0; n < 60; ++n) {
    const Bytes s = fixture::host_slot(fixture::make_frame(0, n));
    original.insert(original.end(), s.begin(), s.end());
  }
  auto join = [](std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The list: the second write's piece, then the file's 60 frames and the
  // first write's 13, which follow them in the file and so share a record.
  const Bytes list = fixture::read_file(dir_file());
  ASSERT_EQ(fixture::parse_dir_image(list).size(), 2u);
  const struct {
    size_t bytes;  // of the .DIR that the crash left
    Bytes sound;
  } rows[] = {
      {fixture::kDirEntrySize, join({original, written, written})},
      {fixture::kDirEntrySize + 10, join({original, written, written})},
      {list.size(), join({written, original, written})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    fixture::write_file(dir_.file("twin.dss"), fixture::read_file(dss()));
    fixture::write_file(dir_.file("twin.DIR"),
                        Bytes(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(row.bytes)));
    const FFD_HANDLE t = open(dir_.file("twin.dss"));
    ASSERT_NE(t, 0u);
    EXPECT_EQ(readtest::sound_length(t), row.sound.size());
    EXPECT_TRUE(readtest::read_bytes(t, static_cast<uint32_t>(row.sound.size()), 65536) == row.sound);
    EXPECT_EQ(host::close(t), FFD_NOERROR);
  }
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

}  // namespace
