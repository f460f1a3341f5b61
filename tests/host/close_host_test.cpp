// Closing through the table: a read-only close writes nothing, one live piece
// over the whole file is finalised in place, every other list is rebuilt
// into a recovery file that replaces the dictation, and the deletions and
// the rename are retried before the close gives up.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using compact::Piece;
using fixture::Bytes;
using fixture::DirEntry;
using readtest::Dictation;

// The three fields hold six characters each, so they take bytes 0x32 to 0x43. The comparison of
// header 1 leaves out just these bytes, and a change of either constant moves what it checks.
constexpr size_t kEndFields = 0x32;  // chEndDate, chEndTime and chLength: 18 bytes
constexpr size_t kEndFieldsSize = 18;

// Takes six bytes as text without a bounds check, so the caller must know that the file reaches
// offset + 6.
std::string field(const Bytes& file, size_t offset) {
  return std::string(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset) + 6);
}

// Puts the number together from its lowest byte up: 40 19 01 00 gives 64 + 6400 + 65536 = 72000.
// The top byte is widened to uint32_t first, because a byte of 0x80 or more shifted by 24 does not
// fit a signed int. The four bytes must exist, as nothing here checks the size.
uint32_t le32(const Bytes& file, size_t offset) {
  return file[offset] | (file[offset + 1] << 8) | (file[offset + 2] << 16) | (uint32_t{file[offset + 3]} << 24);
}

// Counts whatever stat cannot reach as missing, so a path that fails for another reason than
// absence gives false too.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Lets a row of a test table give its block breaks inline. The list is moved into the options, and
// the other options keep their defaults.
fixture::LayoutOptions breaks(std::vector<fixture::BlockBreak> list) {
  fixture::LayoutOptions options;
  options.breaks = std::move(list);
  return options;
}

// Blocks of n frames: more than 13 would fail the block check.
fixture::LayoutOptions blocks_of(uint32_t n, uint32_t frames) {
  fixture::LayoutOptions options;
  // The first break comes after frame n - 1 and the next ones n frames apart: with n = 12 and 150
  // frames they follow frames 11, 23 and so on up to 143, and frames 144 to 149 need none.
  for (uint32_t f = n - 1; f < frames; f += n) options.breaks.push_back({f, 0});
  return options;
}

fixture::LayoutOptions leading(uint32_t blocks) {
  fixture::LayoutOptions options;
  options.leading_empty_blocks = blocks;
  return options;
}

// Splits milliseconds into hours, minutes and whole seconds and drops the rest: 72000 gives 0, 1
// and 12, and 1920 gives 0, 0 and 1.
std::string length_digits(uint32_t ms) {
  return fixture::digits(static_cast<int>(ms / 3600000), static_cast<int>(ms % 3600000 / 1000 / 60),
                         static_cast<int>(ms % 3600000 / 1000 % 60));
}

// Header 1 as before but for the fields the close writes, which carry the
// length and, with nothing recorded, the start date and time as the end.
void expect_finalised_header1(const Bytes& before, const Bytes& after, uint32_t ms) {
  // The loop below indexes the closed file, so its size has to be known first. A fatal assertion
  // leaves this helper alone: the calling test goes on, with the failure recorded.
  ASSERT_GE(after.size(), compact::kHeaderBytes);
  for (size_t i = 0; i < fixture::kBlockSize; ++i) {
    if (i < kEndFields || i >= kEndFields + kEndFieldsSize) {
      ASSERT_EQ(after[i], before[i]) << "header 1 byte " << i;
    }
  }
  // The end is compared with the start fields of the file before the close, at 0x26 and 0x2C. A
  // session that wrote audio has an end time of its own, so this helper does not suit it.
  EXPECT_EQ(field(after, 0x32), field(before, 0x26)) << "chEndDate";
  EXPECT_EQ(field(after, 0x38), field(before, 0x2C)) << "chEndTime";
  EXPECT_EQ(field(after, 0x3E), length_digits(ms)) << "chLength";
}

// GoogleTest makes a new fixture object for each test, so a test starts with a folder of its own.
// The rows of a table inside one test share that folder, and a row that needs it empty has to
// remove the files left by the row before.
class HostClose : public ::testing::Test {
 protected:
  std::string dss() const { return dir_.file("memo.dss"); }
  std::string dir_file() const { return dir_.file("memo.DIR"); }

  // A dictation with a directory file of these pieces, opened for writing
  // with the list taken over.
  FFD_HANDLE open_with_list(const Dictation& d, const std::vector<DirEntry>& list) {
    // The directory file has to be in place before the open, which is when the driver compares it
    // with the dictation. The capture ends with this helper, so its tracing does not reach the
    // close that the caller tests, where it would change how blocks are written.
    readtest::write_dir(d, list);
    host::LogCapture log;
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error);
    // Fatal assertions cannot be used in a function that returns a value, so a failed open is only
    // recorded here and the caller must still check the handle for 0.
    EXPECT_EQ(error, FFD_NOERROR);
    EXPECT_TRUE(log.has("info", "DSS-file matches with directory file.")) << "the list was not taken over";
    return h;
  }

  // Turns the length in bytes into frames and then into time: 3360 bytes in slots of 42 are 80
  // frames, and at 24 ms each that is 1920 ms. It needs an open handle, so tests call it before
  // the close.
  uint32_t length_ms(FFD_HANDLE h, const Dictation& d) { return readtest::sound_length(h) / d.slot_size() * d.ms(); }

  // Finds names that hold 36 characters, the length of a UUID in text form, between the
  // dictation's name and the suffix. Such a name has 9 + 36 + 9 = 54 characters; a file with
  // another pattern is not reported.
  std::vector<std::string> recovery_files() const {
    std::vector<std::string> found;
    const std::string prefix = "memo.dss_", suffix = ".recovery";
    for (const std::string& name : compact::folder(dir_.path())) {
      // The length is tested first, so the subtraction that finds the suffix cannot go below zero
      // for a short name.
      if (name.size() == prefix.size() + 36 + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found.push_back(name);
      }
    }
    return found;
  }

  fixture::TempDir dir_;
};

// The directory file lists frames 3 to 20 of 60, so it does not describe the whole file, and a
// close that acted on it would have to change something. Both files are compared byte by byte with
// what they held before the open.
TEST_F(HostClose, AReadOnlyCloseWritesNothing) {
  const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 60));
  const Bytes image = fixture::dir_image({fixture::dir_entry_for(d.layout, 3, 20, d.ms())});
  fixture::write_file(dir_file(), image);
  const Bytes file = fixture::read_file(dss());
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error, FFD_ACCESS_READONLY);
  ASSERT_NE(h, 0u);
  // The counters start again after the open, so the zeros expected below speak of the close alone.
  win32test_reset();
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(win32test_calls("WriteFile"), 0u);
  EXPECT_EQ(win32test_calls("DeleteFileA"), 0u);
  EXPECT_EQ(win32test_calls("MoveFileA"), 0u);
  EXPECT_EQ(fixture::read_file(dss()), file);
  EXPECT_EQ(fixture::read_file(dir_file()), image);
}

// The three rows differ in the licensee and in the id of the second header, which together decide
// whether the close puts the length into that header. All other bytes must stay, apart from the
// end fields of header 1, and the file must keep its size.
TEST_F(HostClose, OnePieceOverTheWholeFileIsFinalisedInPlace) {
  const struct {
    const char* what;
    uint32_t licensee;
    uint16_t header2_id;
    bool header2_written;
  } rows[] = {
      {"licensee 3, second header 1: its msLength is set", 3, 1, true},
      {"licensee 3, second header 2: not held, not written", 3, 2, false},
      {"licensee 5: held aside and written back unchanged", 5, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::Header1 h1;
    h1.dwLicenseeId = row.licensee;
    h1.chStartDate = "250714";
    h1.chStartTime = "093005";
    fixture::Header2 h2;
    h2.wHeader2Id = row.header2_id;
    h2.byCompressionId = 4;
    // 777 differs from the true 72000, so a field that the close leaves alone can be told from one
    // that it sets.
    h2.msLength = 777;
    // 2000 frames of 36 ms: 72 s, so the length shows minutes and seconds.
    fixture::write_dictation(dss(), fixture::ordinary_headers(h1, h2), 4, 2000);
    const Bytes before = fixture::read_file(dss());
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error);
    ASSERT_NE(h, 0u);
    // 2000 frames fill 84000 bytes in slots of 42, and 84000 / 42 * 36 gives 72000 ms.
    const uint32_t ms = readtest::sound_length(h) / 42 * 36;
    ASSERT_EQ(ms, 72000u);
    win32test_reset();
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_EQ(win32test_calls("MoveFileA"), 0u) << "no rebuild";

    const Bytes after = fixture::read_file(dss());
    ASSERT_EQ(after.size(), before.size());
    expect_finalised_header1(before, after, ms);
    // The length lies at 0x12 in the second block of 512 bytes, that is in bytes 530 to 533. The
    // loop below skips these four, since this check covers them in each row.
    EXPECT_EQ(le32(after, 512 + 0x12), row.header2_written ? ms : 777u);
    for (size_t i = 512; i < after.size(); ++i) {
      if (i < 512 + 0x12 || i >= 512 + 0x16) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"}) << "the .DIR is deleted";
  }
}

// Each row lays out a dictation, gives it a list of pieces and closes it. The result is then
// checked from three sides: the header fields, the data blocks against an expected image, and the
// sound read back against the frames that the list names.
TEST_F(HostClose, EveryOtherListIsRebuiltBlockByBlock) {
  const struct {
    const char* what;
    uint8_t id;
    uint32_t frames;
    fixture::LayoutOptions options;
    // The pieces come from a function because a frame's number depends on the finished layout. A
    // row can thus name a cut by block and index, as in d.frame(4, 3), and the order of the pieces
    // is the order in which they are heard.
    std::function<std::vector<Piece>(const Dictation&)> pieces;
  } cases[] = {
      {"cut inside blocks, out of file order, one frame, a deleted range",
       0,
       120,
       {},
       [](const Dictation& d) {
         // The sound starts in block 4, goes back to block 1 and ends with a single frame of block
         // 0. The range marked kUndoable is the deleted one: it stands in the list but must not
         // reach the rebuilt file.
         return std::vector<Piece>{{d.frame(4, 3), d.frame(6, 4)},
                                   {d.frame(1, 2), d.frame(1, 6)},
                                   {d.frame(2, 0), d.frame(3, 1), compact::kUndoable},
                                   {d.frame(0, 5), d.frame(0, 5)}};
       }},
      {"two live pieces in file order",
       0,
       120,
       {},
       [](const Dictation& d) {
         // Together the two pieces cover every frame in file order, so the sound equals that of
         // the untouched file. The list is rebuilt all the same, as only a single piece over the
         // whole file is closed in place.
         return std::vector<Piece>{{0, d.frame(4, 0) - 1}, {d.frame(4, 0), 119}};
       }},
      {"a single piece that ends before the last block",
       0,
       120,
       {},
       [](const Dictation& d) {
         // The 120 frames take ten blocks, so a piece that ends in block 5 leaves blocks 6 to 9
         // out of the sound.
         return std::vector<Piece>{{0, d.frame(5, 2)}};
       }},
      {"a last frame that runs on into the next block",
       0,
       120,
       {},
       [](const Dictation& d) {
         uint32_t f = 30;
         while (!(compact::last_in_its_block(d, f) && compact::runs_into_next_block(d, f))) ++f;
         // The search stops at a frame that is the last of its block and has its remaining bytes
         // in the next one. A piece that ends there needs those bytes as well, though none of the
         // next block's own frames belong to it. The layout must hold such a frame at or after
         // frame 30.
         return std::vector<Piece>{{f - 4, f}, {0, 3}};
       }},
      {"blocks without frames inside a piece and a tail alone in its block", 0, 120, breaks({{20, 2}, {40, 0}}),
       [](const Dictation&) {
         // The piece from 15 to 30 runs across the break after frame 20, while the piece from 36
         // to 40 ends exactly at the second break, so its last frame has its rest in a block of
         // its own.
         return std::vector<Piece>{{15, 30}, {36, 40}, {0, 2}};
       }},
      {"two leading blocks without frames", 0, 80, leading(2),
       [](const Dictation& d) {
         // Blocks 0 and 1 hold no frame, so index 4 of block 2 is frame 4 of the dictation. The
         // two pieces overlap in frames 4 to 10, which the rebuilt file must therefore hold twice.
         return std::vector<Piece>{{d.frame(2, 4), 60}, {0, 10}};
       }},
      {"16 kHz frames of 56 bytes",
       6,
       60,
       {},
       [](const Dictation& d) {
         // The cut lies inside block 1: its frames from index 2 on start the first piece, and
         // indexes 0 and 1 end the second. The copy needs that block twice, each time with other
         // frames counted.
         return std::vector<Piece>{{d.frame(1, 2), 40}, {0, d.frame(1, 1)}};
       }},
      {"frames of two sizes, id 1, at most 13 a block", 1, 150, blocks_of(12, 150),
       [](const Dictation& d) {
         return std::vector<Piece>{{d.frame(2, 3), d.frame(4, 2)}, {d.frame(0, 1), d.frame(0, 4)}};
       }},
      {"frames of two sizes, id 3",
       3,
       300,
       {},
       [](const Dictation& d) {
         return std::vector<Piece>{{d.frame(1, 5), d.frame(2, 3)}, {d.frame(0, 2), d.frame(0, 9)}};
       }},
  };
  // Traced, every block goes through the driver; untraced, the blocks that
  // stay as they are are copied without it: the same file.
  for (const auto& c : cases) {
    for (const bool traced : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (traced ? ", traced" : ", untraced"));
      std::remove(dir_file().c_str());
      const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(c.id, c.frames), c.options);
      const std::vector<DirEntry> list = compact::entries_for(d, c.pieces(d));
      const Bytes before = fixture::read_file(dss());
      const FFD_HANDLE h = open_with_list(d, list);
      ASSERT_NE(h, 0u);
      // The length has to be asked for while the handle is still open; after the close only the
      // file is left to compare with it.
      const uint32_t ms = length_ms(h, d);
      // The capture starts after the open and only in the traced round, and it ends with the
      // round, so the untraced round that follows runs without it.
      std::optional<host::LogCapture> log;
      if (traced) log.emplace();
      ASSERT_EQ(host::close(h), FFD_NOERROR);
      if (traced) {
        // The rebuild has already deleted the directory file, so the later deletion finds none.
        // That is logged as information and does not make the close fail.
        EXPECT_TRUE(log->has("info", "ignoring file not found while deleting DIR file"));
      }

      const Bytes after = fixture::read_file(dss());
      expect_finalised_header1(before, after, ms);
      EXPECT_EQ(le32(after, 512 + 0x12), ms) << "msLength of the second header";
      for (size_t i = 512; i < compact::kHeaderBytes; ++i) {
        if (i < 512 + 0x12 || i >= 512 + 0x16) {
          ASSERT_EQ(after[i], before[i]) << "header byte " << i;
        }
      }
      EXPECT_EQ(compact::tail(after, compact::kHeaderBytes),
                compact::expected_data_blocks(d, before, list, c.options.leading_empty_blocks));
      EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"}) << "no .DIR, no recovery file";
      EXPECT_EQ(compact::read_sound(dss()), fixture::expected_host_data(d.frames, d.layout, list));
    }
  }
}

// Without a frame there is nothing to copy. The file must keep its size, and header 1 gets a
// length of 0 and the start date and time as its end.
TEST_F(HostClose, ANewDictationClosedWithoutAudioKeepsItsHeaderBlocksAlone) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(dss(), &error);
  ASSERT_NE(h, 0u);
  const Bytes before = fixture::read_file(dss());
  ASSERT_EQ(before.size(), compact::kHeaderBytes);
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  const Bytes after = fixture::read_file(dss());
  ASSERT_EQ(after.size(), compact::kHeaderBytes);
  expect_finalised_header1(before, after, 0);
  EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
}

// The cut starts at byte 1260, frame 30, and takes 1680 bytes, which are 40 frames. Frames 0 to 29
// and 70 to 119 remain, 80 in all, and as they form two pieces the close has to rebuild.
TEST_F(HostClose, ADictationWrittenAndCutThroughTheTableIsRebuilt) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(dss(), &error);
  ASSERT_NE(h, 0u);
  const std::vector<fixture::Frame> frames = readtest::frames_of(0, 120);
  Bytes slots = fixture::host_slots(frames);
  ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()), slots.data()), FFD_NOERROR);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 30 * 42, &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).delete_data(40 * 42), FFD_NOERROR);

  // The file as the writer laid it out, and the list of the last flush.
  Dictation dict;
  // The driver wrote this file, so the Dictation is filled in by hand with the layout that the
  // fixture gives the same frames. The expected blocks below are right only while both lay frames
  // out alike.
  dict.path = dss();
  dict.frames = frames;
  dict.layout = fixture::data_blocks(frames).frames;
  const Bytes before = fixture::read_file(dss());
  // The list must be read before the close, which deletes the directory file. The check below
  // first makes sure that it names the frames that should remain, so a later mismatch points to
  // the rebuild.
  const std::vector<DirEntry> list = fixture::parse_dir_image(fixture::read_file(dir_file()));
  ASSERT_EQ(fixture::expected_host_data(frames, dict.layout, list),
            fixture::expected_host_data(frames, {{0, 29}, {70, 119}}));

  ASSERT_EQ(host::close(h), FFD_NOERROR);
  const Bytes after = fixture::read_file(dss());
  // 80 frames of 24 ms are 1920 ms, shown as one second. Only the length is compared here, because
  // this session recorded audio and its end time is not the start time of the header.
  EXPECT_EQ(field(after, 0x3E), length_digits(80 * 24));
  EXPECT_EQ(compact::tail(after, compact::kHeaderBytes), compact::expected_data_blocks(dict, before, list));
  EXPECT_EQ(compact::read_sound(dss()), fixture::expected_host_data(frames, {{0, 29}, {70, 119}}));
  EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
}

// Every way the closing work can fail, in the order of its steps: the
// answer, the files left, and that the next open takes the sound up whole.
// The list needs a rebuild (its pieces are out of file order) and matches
// the file, so that a .DIR left behind is taken up at the next open.
TEST_F(HostClose, EveryFailureOfTheCloseLeavesTheSoundForTheNextOpen) {
  // The dictation holds either its old blocks or the finished copy, and a recovery file is either
  // absent or complete. A half-written one has no value here, since no step of the close may leave
  // it behind.
  enum class Dss { kAsBefore, kRebuilt };
  enum class Recovery { kNone, kComplete };
  const struct {
    const char* what;
    bool rebuild;
    const char* function;
    // A first of 1 and a count of 10 fail calls 1 to 10. The row for the copy's write starts at 3,
    // because the close writes to the dictation's headers twice before the copy gets its first
    // write.
    unsigned first, count;  // the calls from now that fail
    DWORD error;
    FFD_ERROR result;
    // The expected number of Sleep calls, one after each failed try: ten failures wait ten times,
    // the last one included, and nine failures followed by a success wait nine times.
    unsigned waits;
    Dss dss;
    // In the last row DeleteFileA only reports the file as missing and does not touch it. The
    // directory file is therefore still there, although the close answers FFD_NOERROR.
    bool dir_stays;
    Recovery recovery;
    const char* kind;
    const char* text;
  } rows[] = {
      {"no UUID", true, "UuidCreate", 1, 1, ERROR_OUTOFMEMORY, FFD_FILE_IO_ERROR, 0, Dss::kAsBefore, true,
       Recovery::kNone, "error", "no UUID for the recovery file -> FFD_FILE_IO_ERROR"},
      {"no text of the UUID", true, "UuidToStringA", 1, 1, ERROR_OUTOFMEMORY, FFD_FILE_IO_ERROR, 0, Dss::kAsBefore,
       true, Recovery::kNone, "error", "no UUID for the recovery file -> FFD_FILE_IO_ERROR"},
      {"the recovery file cannot be created", true, "CreateFileA", 1, 1, ERROR_ACCESS_DENIED, FFD_FILE_IO_ERROR, 0,
       Dss::kAsBefore, true, Recovery::kNone, "error", "recovery file create failed in rebuild_and_close_dss_file"},
      {"the copy cannot be written", true, "WriteFile", 3, 1, ERROR_DISK_FULL, FFD_FILE_IO_ERROR, 0, Dss::kAsBefore,
       true, Recovery::kNone, "error", "catched in rebuild_file()"},
      {"the copy's buffer cannot be had", true, "HeapAlloc", 1, 1, ERROR_NOT_ENOUGH_MEMORY, FFD_ERROR_OUTOFMEMORY, 0,
       Dss::kAsBefore, true, Recovery::kNone, "error", "catched in rebuild_file()"},
      {"the copy cannot be made durable", true, "FlushFileBuffers", 1, 1, ERROR_IO_DEVICE, FFD_FILE_IO_ERROR, 0,
       Dss::kAsBefore, true, Recovery::kNone, "error",
       "GetLastError() after FlushFileBuffers(hFileNew) -> FFD_FILE_IO_ERROR"},
      {"the dictation cannot be closed", true, "CloseHandle", 1, 1, ERROR_IO_DEVICE, FFD_FILE_IO_ERROR, 0,
       Dss::kAsBefore, true, Recovery::kNone, "error", "by ZUNDSS_close_file(m_hFile) -> FFD_FILE_IO_ERROR"},
      {"the copy cannot be closed", true, "CloseHandle", 2, 1, ERROR_IO_DEVICE, FFD_FILE_IO_ERROR, 0, Dss::kAsBefore,
       true, Recovery::kNone, "error", "by ZUNDSS_close_file(hFileNew) -> FFD_FILE_IO_ERROR"},
      {"the .DIR cannot be deleted in the rebuild", true, "DeleteFileA", 1, 10, ERROR_SHARING_VIOLATION,
       FFD_FILE_IO_ERROR, 10, Dss::kAsBefore, true, Recovery::kNone, "warning",
       "delete original DIR failed in rebuild_and_close_dss_file"},
      {"the rename fails ten times", true, "MoveFileExA", 1, 10, ERROR_ACCESS_DENIED, FFD_FILE_IO_ERROR, 10,
       Dss::kAsBefore, false, Recovery::kComplete, "warning", "rename file failed in rebuild_and_close_dss_file"},
      {"the rename succeeds at the tenth try", true, "MoveFileExA", 1, 9, ERROR_ACCESS_DENIED, FFD_NOERROR, 9,
       Dss::kRebuilt, false, Recovery::kNone, "error", "rename file try failed in rebuild_and_close_dss_file"},
      {"a close in place cannot delete the .DIR", false, "DeleteFileA", 1, 10, ERROR_ACCESS_DENIED, FFD_FILE_IO_ERROR,
       10, Dss::kAsBefore, true, Recovery::kNone, "warning", "delete DIR file failed in delete_directory_file"},
      {"a close in place finds the .DIR gone", false, "DeleteFileA", 1, 1, ERROR_FILE_NOT_FOUND, FFD_NOERROR, 0,
       Dss::kAsBefore, true, Recovery::kNone, "info", "ignoring file not found while deleting DIR file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A directory or recovery file left by the row before would be taken up by the next open and
    // change what this row tests.
    for (const std::string& name : compact::folder(dir_.path())) std::remove(dir_.file(name).c_str());
    const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
    ASSERT_EQ(d.blocks, 10u);
    const std::vector<DirEntry> list = compact::entries_for(d, {{d.frame(5, 0), 119}, {0, d.frame(5, 0) - 1}});
    const Bytes before = fixture::read_file(dss());
    FFD_ERROR error = 99;
    // The rows without a rebuild open a folder that holds no directory file. Their list is then
    // one piece over the whole file, which leads to the close in place.
    const FFD_HANDLE h = row.rebuild ? open_with_list(d, list) : host::open_existing(dss(), &error);
    ASSERT_NE(h, 0u);
    const Bytes sound = row.rebuild ? fixture::expected_host_data(d.frames, d.layout, list)
                                    : fixture::expected_host_data(d.frames, {{0, 119}});
    ASSERT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 4096) == sound);
    // The directory file is written again after the open, so that its content at the close is
    // known. The rows in place get one entry over frames 0 to 119, which plays the same sound as
    // the fresh list.
    readtest::write_dir(d,
                        row.rebuild ? list : std::vector<DirEntry>{fixture::dir_entry_for(d.layout, 0, 119, d.ms())});
    const Bytes dir_before = fixture::read_file(dir_file());
    const Bytes copy = compact::expected_data_blocks(d, before, list);

    host::LogCapture log;
    win32test_reset();
    // The failures are planned after the reset, which would drop them, and after the open, so the
    // numbers count calls of the close.
    for (unsigned n = row.first; n < row.first + row.count; ++n) win32test_fail(row.function, n, row.error);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host::close(h), row.result);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(win32test_calls("Sleep"), row.waits);
    if (row.waits == 10) {
      // The ten waits double from 1 ms and add up to 1024 - 1 = 1023 ms. There is no upper bound,
      // because a sleep may last longer than asked.
      EXPECT_GE(waited, std::chrono::milliseconds(1023)) << "1 + 2 + 4 ... + 512 ms";
    }
    EXPECT_TRUE(log.has(row.kind, row.text));
    // Planned failures that the close did not use up must not hit the checks and the next open.
    win32test_reset();

    switch (row.dss) {
      case Dss::kAsBefore:
        // The comparison starts behind the headers, because the close has already written its end
        // fields there before a later step fails.
        EXPECT_EQ(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes),
                  compact::tail(before, compact::kHeaderBytes));
        break;
      case Dss::kRebuilt:
        EXPECT_EQ(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes), copy);
        break;
    }
    ASSERT_EQ(exists(dir_file()), row.dir_stays);
    if (row.dir_stays) {
      EXPECT_EQ(fixture::read_file(dir_file()), dir_before) << "the .DIR of the last flush";
    }
    const std::vector<std::string> recovery = recovery_files();
    if (row.recovery == Recovery::kNone) {
      EXPECT_TRUE(recovery.empty()) << "an unfinished copy is removed by the close";
    } else {
      // The directory file is deleted before the rename is tried, and the dictation still has its
      // blocks in the old order. The recovery file is then the only place that holds the sound in
      // its playing order.
      ASSERT_EQ(recovery.size(), 1u);
      EXPECT_EQ(compact::tail(fixture::read_file(dir_.file(recovery[0])), compact::kHeaderBytes), copy)
          << "the sound is whole in the recovery file";
    }

    // The next open for writing takes the sound up, and its close finishes.
    log.clear();
    const FFD_HANDLE again = host::open_existing(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    // The comparison works both ways: the message must appear after a complete recovery file was
    // left and must be absent in the other rows. The log was cleared before this open, so earlier
    // entries do not count.
    EXPECT_EQ(log.has("info", "recovery file of an interrupted close taken up"), row.recovery == Recovery::kComplete);
    EXPECT_TRUE(readtest::read_bytes(again, readtest::sound_length(again), 4096) == sound)
        << "the sound at the next open";
    EXPECT_TRUE(recovery_files().empty());
    ASSERT_EQ(host::close(again), FFD_NOERROR);
    EXPECT_TRUE(compact::read_sound(dss()) == sound) << "the sound after the next close";
    EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
  }
}

// Untraced, the close gathers what it copies into runs of up to 1 MiB and
// writes each run with one WriteFile. Each of those writes failing, or
// stopping part-way as on a full disk, and the run's buffer not to be had,
// answer as a failed write of the block-by-block copy does: the dictation
// and its .DIR as before, no recovery file, and the next open and close give
// the sound. The dictation (3 MiB) takes several runs, and one piece is
// longer than a run (1 MiB) alone.
TEST_F(HostClose, EveryFailureOfAGatheredWriteLeavesTheSoundForTheNextOpen) {
  // These values outlive the lambda below, so the large dictation is laid out once and each row
  // starts from the same bytes.
  Dictation d;
  std::vector<DirEntry> list;
  Bytes before, dir_before, copy;
  // The first call finds d.blocks at 0 and builds the dictation, its list and the expected copy.
  // Later calls write the saved bytes back, because the close before has replaced the file and the
  // list matches only the first layout. The directory file is read after the open, so that it
  // shows what the close starts from.
  const auto open_for_close = [&] {
    for (const std::string& name : compact::folder(dir_.path())) std::remove(dir_.file(name).c_str());
    if (d.blocks == 0) {
      d = readtest::write_dictation(dss(), readtest::frames_of(0, 80000));
      before = fixture::read_file(dss());
      // Pieces that start inside a block, end inside one, lie in one block,
      // run over more blocks than a run holds, and fill runs so that the
      // next piece does not fit (no two share a block, so the list matches).
      list = compact::entries_for(d, {{d.frame(4000, 3), d.frame(6099, 1)},
                                      {d.frame(5, 1), d.frame(5, 3)},
                                      {d.frame(2506, 3), d.frame(3999, 1)},
                                      {d.frame(6, 2), d.frame(1505, 5)},
                                      {d.frame(1506, 0), d.frame(2506, 0) - 1},
                                      {0, d.frame(5, 0) - 1}});
      copy = compact::expected_data_blocks(d, before, list);
    } else {
      fixture::write_file(dss(), before);
    }
    const FFD_HANDLE h = open_with_list(d, list);
    dir_before = fixture::read_file(dir_file());
    return h;
  };

  FFD_HANDLE h = open_for_close();
  ASSERT_NE(h, 0u);
  // The list refers to block 6099, so the file must reach beyond it for the pieces to mean what
  // the row texts say.
  ASSERT_GT(d.blocks, 6100u);
  win32test_reset();
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  // The undisturbed close comes first to learn how many writes there are; the failing rows below
  // take their last number from it.
  const unsigned writes = win32test_calls("WriteFile");
  EXPECT_EQ(win32test_calls("HeapAlloc"), 3u) << "the copy's header blocks, the run, the longer piece";
  win32test_reset();
  // Blocks 4000 to 6099 are 2100 * 512 = 1075200 bytes, more than the 1048576 of a run, so that
  // piece is written alone. Of the rest, 1 and 1494 blocks share a run; the next 1500 would pass
  // 2048 and start a second; the 1000 after them start a third, which also takes the last few.
  EXPECT_EQ(writes, 2u + 5u) << "the close's header writes; the copy's header blocks, the piece longer than a "
                                "run, three runs";
  EXPECT_EQ(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes), copy);

  const Bytes sound = fixture::expected_host_data(d.frames, d.layout, list);
  struct Row {
    const char* function;
    unsigned nth;
    DWORD bytes;  // written before a write fails; 0: none
    FFD_ERROR result;
  };
  std::vector<Row> rows = {{"HeapAlloc", 1, 0, FFD_ERROR_OUTOFMEMORY},
                           {"HeapAlloc", 2, 0, FFD_ERROR_OUTOFMEMORY},
                           {"HeapAlloc", 3, 0, FFD_ERROR_OUTOFMEMORY}};
  // Writes 1 and 2 go to the dictation's own headers, so the rows begin with the first write of
  // the copy. With seven writes, numbers 3 to 7 fail in three ways each, which makes 15 rows
  // beside the three for memory.
  for (unsigned nth = 3; nth <= writes; ++nth) {
    rows.push_back({"WriteFile", nth, 0, FFD_FILE_IO_ERROR});
    rows.push_back({"WriteFile", nth, 512, FFD_FILE_IO_ERROR});
    // 512 bytes stop exactly at the end of a block, while 1000 stop 488 bytes into the second one.
    rows.push_back({"WriteFile", nth, 1000, FFD_FILE_IO_ERROR});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.function << " " << row.nth << " fails after " << row.bytes << " bytes");
    h = open_for_close();
    ASSERT_NE(h, 0u);
    win32test_reset();
    if (row.bytes > 0) {
      win32test_short_write(row.nth, row.bytes, ERROR_DISK_FULL);
    } else {
      // The same system error is planned for both functions, yet the expected answers differ: a
      // buffer that cannot be had is reported as lack of memory whatever the error code says.
      win32test_fail(row.function, row.nth, ERROR_DISK_FULL);
    }
    EXPECT_EQ(host::close(h), row.result);
    win32test_reset();
    EXPECT_EQ(fixture::read_file(dss()).size(), before.size());
    // The images are compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes) ==
                compact::tail(before, compact::kHeaderBytes));
    ASSERT_TRUE(exists(dir_file()));
    EXPECT_EQ(fixture::read_file(dir_file()), dir_before) << "the .DIR of the last flush";
    EXPECT_TRUE(recovery_files().empty()) << "an unfinished copy is removed by the close";

    FFD_ERROR error = 99;
    const FFD_HANDLE again = host::open_existing(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    EXPECT_TRUE(readtest::read_bytes(again, readtest::sound_length(again), 65536) == sound);
    ASSERT_EQ(host::close(again), FFD_NOERROR);
    EXPECT_TRUE(compact::read_sound(dss()) == sound) << "the sound after the next close";
    EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
  }
}

// What the recovery copy's permission bits are while it is being written.
struct ModeSeen {
  // Borrowed from the test, which must keep the folder alive until the hook has run.
  const fixture::TempDir* dir;
  std::vector<mode_t> modes;
  // Has the form of a win32test_before hook: the context pointer carries the ModeSeen object, into
  // which it notes one mode for each recovery file found.
  static void note(void* context) {
    auto* seen = static_cast<ModeSeen*>(context);
    for (const std::string& name : compact::folder(seen->dir->path())) {
      struct stat st;
      if (name.find(".recovery") != std::string::npos && stat(seen->dir->file(name).c_str(), &st) == 0) {
        // The mask keeps the permission bits with the set-id and sticky bits and drops the file
        // type, so the value can be compared with the plain mode of a row.
        seen->modes.push_back(st.st_mode & 07777);
      }
    }
  }
};

// A dictation its owner keeps private stays private through a close that
// rebuilds it: the copy that replaces it carries the dictation's own
// permission bits, whatever the umask, and has them from its creation on,
// since it holds the sound from its first write.
TEST_F(HostClose, ARebuiltDictationKeepsItsPermissionBits) {
  // The pairs tell a copied mode from one that comes from the umask. With 0644 and umask 077 a
  // plain creation would end at 0600, and with 0664 and 022 at 0644; with umask 0 nothing would be
  // taken away from a wider default.
  const struct {
    mode_t mode;
    mode_t umask;
  } rows[] = {{0600, 022}, {0600, 0}, {0640, 022}, {0644, 077}, {0664, 022}, {0700, 022}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode " << row.mode << ", umask " << row.umask);
    for (const std::string& name : compact::folder(dir_.path())) std::remove(dir_.file(name).c_str());
    const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
    ASSERT_EQ(chmod(dss().c_str(), row.mode), 0);
    const std::vector<DirEntry> list = compact::entries_for(d, {{d.frame(5, 0), 119}, {0, d.frame(5, 0) - 1}});
    const FFD_HANDLE h = open_with_list(d, list);
    ASSERT_NE(h, 0u);
    ModeSeen seen{&dir_, {}};
    win32test_reset();
    // At the first flush the copy has been written but not yet renamed, so the hook still finds it
    // under its recovery name.
    win32test_before("FlushFileBuffers", 1, &ModeSeen::note, &seen);
    // The umask belongs to the whole process. It is changed around the close alone and put back
    // before the first assertion, which could leave the test and pass the changed value on to
    // later ones.
    const mode_t old_umask = umask(row.umask);
    const FFD_ERROR closed = host::close(h);
    umask(old_umask);
    // Removes the hook, which holds a pointer to the local variable seen.
    win32test_reset();
    ASSERT_EQ(closed, FFD_NOERROR);
    ASSERT_EQ(seen.modes.size(), 1u) << "one recovery copy while the close writes it";
    EXPECT_EQ(seen.modes[0], row.mode) << "the recovery copy";
    struct stat st;
    ASSERT_EQ(stat(dss().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode) << "the rebuilt dictation";
    EXPECT_EQ(compact::read_sound(dss()), fixture::expected_host_data(d.frames, d.layout, list));
  }
}

}  // namespace

// Closing and Save As after edits made through the table: whatever the
// writer laid out (parted frames, pieces split inside blocks, overwrites,
// deletes, undos, restored snapshots, enciphered blocks), the copy and the
// closed dictation hold exactly the sound that reading gave just before.
namespace {

using fixture::Bytes;

// The whole sound; the position is kept.
Bytes sound_of(FFD_HANDLE h) {
  // Reading moves the position, and the edits that follow a check work from it. Without putting it
  // back, the check itself would change what the next write or delete does.
  const uint32_t pos = readtest::current_pos(h);
  uint32_t real = 0;
  EXPECT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  const Bytes sound = readtest::read_bytes(h, readtest::sound_length(h), 4096);
  EXPECT_EQ(readtest::seek(h, pos, &real), FFD_NOERROR);
  return sound;
}

// Opens read-only, so looking at a file does not alter it. A null password means that none is set,
// and a failed open is recorded and gives an empty sound.
Bytes sound_of_file(const std::string& path, const char* password) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  EXPECT_EQ(error, FFD_NOERROR) << path;
  if (h == 0) return {};
  if (password != nullptr) {
    EXPECT_EQ(host::on(h).set_dss_password(password, FALSE), FFD_NOERROR);
  }
  const Bytes sound = sound_of(h);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  return sound;
}

// Snapshots go to this folder, apart from the dictation's own folder that each seed creates, so
// the leftovers of both can be checked separately.
class HostCloseAfterEdits : public ::testing::Test {
 protected:
  host::TemporaryFolder tmp_;  // the snapshots' folder
};

// Runs a random session of edits for each seed and compares the sound just before a Save As or the
// close with the sound of the resulting file. The options and the edits both follow from the seed,
// which the trace names, so a failing session can be run again.
TEST_F(HostCloseAfterEdits, EditedDictationsCloseAndCopyToTheSoundTheyPlay) {
  for (int seed = 1; seed <= 90; ++seed) {
    SCOPED_TRACE(seed);
    readtest::Rng rng(static_cast<uint32_t>(seed));
    // The rate repeats every 3 seeds, the password every 2 and the last argument of create_new
    // every 5. After 30 seeds each combination of these has occurred, and 90 seeds go through them
    // three times.
    const uint32_t rate = seed % 3 == 0 ? 16000 : seed % 3 == 1 ? 12000 : 8000;
    const uint8_t id = fixture::compression_id_for_rate(rate);
    const uint32_t slot_size = static_cast<uint32_t>(fixture::slot_size(id));
    const char* password = seed % 2 == 0 ? "pw" : nullptr;
    fixture::TempDir dir;
    const std::string path = dir.file(rate == 16000 ? "memo.ds2" : "memo.dss");
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::create_new(path, &error, rate, seed % 5 == 0);
    ASSERT_NE(h, 0u);
    if (password != nullptr) {
      ASSERT_EQ(host::on(h).set_dss_password(password, seed % 4 == 0), FFD_NOERROR);
    }

    // Numbers the frames on from one write to the next, so a piece copied from the wrong write
    // shows up as a difference.
    uint32_t next = 0;
    bool stored = false;
    int copies = 0;
    const int steps = 3 + static_cast<int>(rng() % 10);
    for (int step = 0; step < steps; ++step) {
      const uint32_t frames = readtest::sound_length(h) / slot_size;
      uint32_t real = 0;
      // Three of the eight values write, so sessions tend to grow and the other steps find sound
      // to work on.
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
          const uint32_t count = 1 + rng() % 40;
          Bytes slots = fixture::host_slots(fixture::make_frames(id, count, next));
          next += count;
          const uint32_t method = rng() % 3 == 0 ? FFD_METHOD_OVERWRITE : FFD_METHOD_INSERT;
          ASSERT_EQ(host::on(h).write_data(method, static_cast<uint32_t>(slots.size()), slots.data()), FFD_NOERROR);
          break;
        }
        case 3:
          // The + 1 lets the position fall on the very end as well, and it keeps the modulus above
          // zero while there is no sound.
          ASSERT_EQ(readtest::seek(h, (rng() % (frames + 1)) * slot_size, &real), FFD_NOERROR);
          break;
        case 4:
          if (frames > 0) {
            // The count runs from 1 to all frames whatever the position is, so the range may reach
            // past the end: at frame 8 of 10 it can ask for 5. Such a delete must succeed too.
            ASSERT_EQ(host::on(h).delete_data((1 + rng() % frames) * slot_size), FFD_NOERROR);
          }
          break;
        case 5:
          // The answer is not checked, since this step can come before any edit.
          host::on(h).undo_last();
          break;
        case 6:
          // A snapshot of a dictation with sound; restored at a later step.
          if (frames > 0 && !stored) {
            // The first time there is sound, the status is stored; each later draw of this step
            // restores that same snapshot, possibly several times and with edits in between.
            ASSERT_EQ(host::on(h).store_actual_file_status(), FFD_NOERROR);
            stored = true;
          } else if (stored) {
            ASSERT_EQ(host::on(h).restore_file_status(), FFD_NOERROR);
          }
          break;
        case 7: {
          const Bytes sound = sound_of(h);
          // The counter gives each copy a name of its own and later tells how many files the
          // folder may hold: the dictation and these copies.
          const std::string copy = dir.file("copy" + std::to_string(copies++) + ".dss");
          ASSERT_EQ(host::on(h).save_as(copy.c_str()), FFD_NOERROR);
          EXPECT_TRUE(sound_of(h) == sound) << "the dictation changed with Save As";
          EXPECT_TRUE(sound_of_file(copy, password) == sound) << "the copy differs from the sound";
          break;
        }
      }
    }

    const Bytes sound = sound_of(h);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(path, password) == sound) << "the closed dictation differs from the sound";
    // No .DIR, recovery file or snapshot stays behind.
    EXPECT_EQ(compact::folder(dir.path()).size(), static_cast<size_t>(1 + copies));
    for (const std::string& name : compact::folder(tmp_.path())) {
      EXPECT_EQ(name.find(".csf"), std::string::npos) << name;
    }
    // Failed EXPECT checks do not end the loop by themselves. Stopping here keeps the output to
    // the first seed that fails.
    if (HasFailure()) return;
  }
}

// The first piece of a fresh list ends in the file's last block, frame 0
// there when that block holds only the rest of a parted frame; a list taken
// over may end a piece past its block's frames too. The reader stops at the
// block's last frame, and the copy must count no frame more in that block.
TEST_F(HostCloseAfterEdits, APieceEndingPastTheFramesOfItsBlockCopiesNoFrameMore) {
  {
    SCOPED_TRACE("a fresh list over a dictation whose last frame runs into a block of its own");
    fixture::TempDir dir;
    const readtest::Dictation d = readtest::write_dictation(dir.file("memo.dss"), readtest::frames_of(0, 13));
    ASSERT_EQ(d.blocks, 2u);
    ASSERT_EQ(d.layout.back().block, 0u) << "block 1 holds only the rest of frame 12";
    const Bytes whole = fixture::expected_host_data(d.frames, {{0, 12}});
    FFD_ERROR error = 99;
    FFD_HANDLE h = host::open_existing(d.path, &error, FFD_ACCESS_READONLY);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_EQ(host::on(h).save_as(dir.file("copy.dss").c_str()), FFD_NOERROR);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(dir.file("copy.dss"), nullptr) == whole) << "the copy";

    h = host::open_existing(d.path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    // Removes frames 0 and 1 from the start position, so the piece that is left no longer covers
    // the whole file and the close has to rebuild. Its end still lies in block 1, which has no
    // frame of its own.
    ASSERT_EQ(host::on(h).delete_data(2 * d.slot_size()), FFD_NOERROR);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(d.path, nullptr) == fixture::expected_host_data(d.frames, {{2, 12}}))
        << "the dictation rebuilt after a delete";
  }
  {
    SCOPED_TRACE("a list taken over: frame 0 of a block without frames, an index past the count");
    fixture::TempDir dir;
    fixture::LayoutOptions options;
    options.breaks = {{12, 0}};  // frame 12 is parted, and its rest is alone in block 1
    const readtest::Dictation d = readtest::write_dictation(dir.file("memo.dss"), readtest::frames_of(0, 120), options);
    ASSERT_EQ(d.layout[12].block, 0u);
    ASSERT_EQ(d.layout[13].block, 2u) << "block 1 holds no frame of its own";
    // Walks to the last frame that starts in block 3. The 120 frames reach beyond that block, so
    // the look at the following frame stays inside the layout.
    uint32_t last_of_3 = d.frame(3, 0);
    while (d.layout[last_of_3 + 1].block == 3) ++last_of_3;
    // The entry is first filled in for frames 5 to 12, and then only its end is moved to index 0
    // of block 1. The sound must still stop after frame 12, whose rest is all that this block
    // holds.
    fixture::DirEntry into_rest = fixture::dir_entry_for(d.layout, 5, 12, d.ms());
    into_rest.EndBlock = 1;
    into_rest.EndFrameBlock = 0;
    fixture::DirEntry past_count = fixture::dir_entry_for(d.layout, d.frame(3, 2), last_of_3, d.ms());
    // An index of 30 lies past the frames of block 3, so the piece has to end at that block's last
    // frame.
    past_count.EndFrameBlock = 30;
    readtest::write_dir(d, {past_count, into_rest});
    const Bytes sound = fixture::expected_host_data(d.frames, {{d.frame(3, 2), last_of_3}, {5, 12}});

    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_TRUE(sound_of(h) == sound) << "the reader plays each piece up to its block's last frame";
    ASSERT_EQ(host::on(h).save_as(dir.file("copy.dss").c_str()), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(dir.file("copy.dss"), nullptr) == sound) << "the copy";
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(d.path, nullptr) == sound) << "the closed dictation";
  }
}

}  // namespace

namespace {

// The descriptors this process holds.
size_t open_descriptors() {
  // Counts the entries under /proc/self/fd, which Linux keeps for the running process. Listing the
  // folder takes a descriptor itself, but each call counts it alike, so only the difference
  // between two results has a meaning.
  size_t n = 0;
  for (const std::string& name : compact::folder("/proc/self/fd")) n += name != "." && name != ".." ? 1 : 0;
  return n;
}

// The directory file's handle and mapping are released by the close. A
// release that fails is tried again; one that keeps failing makes the close
// a failure, and nothing of the dictation stays held once its object is
// gone. Before, the close answered FFD_NOERROR and the handle stayed open
// until the process ended.
TEST_F(HostClose, TheDirectoryFileIsReleasedOrTheCloseFails) {
  const std::vector<std::string> release_texts = {"GetLastError() after CloseHandle(m_hDirFile)",
                                                  "GetLastError() after CloseHandle(m_hDirFileMapping)"};
  const struct {
    const char* what;
    uint32_t access;
    bool rebuild;
  } kinds[] = {
      {"closed in place", FFD_ACCESS_READWRITE, false},
      {"rebuilt", FFD_ACCESS_READWRITE, true},
      {"read-only", FFD_ACCESS_READONLY, false},
  };
  // The calls of CloseHandle from the close on that fail: one, or one and
  // the one after the next.
  const std::vector<std::vector<unsigned>> patterns = {{0}, {0, 2}};
  // Guards against a test that passes without testing anything: rounds whose failures hit other
  // handles are skipped, and at least one must have hit the directory file.
  bool released_hit = false;
  for (const auto& kind : kinds) {
    for (const std::vector<unsigned>& pattern : patterns) {
      // The position of the directory file's release among the CloseHandle calls differs between
      // the kinds of close, so each of the first six calls is tried as the start of the failures.
      for (unsigned n = 1; n <= 6; ++n) {
        SCOPED_TRACE(std::string(kind.what) + ", CloseHandle " + std::to_string(n) + " of " +
                     std::to_string(pattern.size()));
        for (const std::string& name : compact::folder(dir_.path())) std::remove(dir_.file(name).c_str());
        const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 40));
        // Taken before the open, so that the count after the close shows whether a descriptor of
        // this dictation is still held.
        const size_t before = open_descriptors();
        FFD_ERROR error = 99;
        const FFD_HANDLE h = host::open_existing(dss(), &error, kind.access);
        ASSERT_NE(h, 0u);
        if (kind.rebuild) {
          // Deletes the first three of the 40 frames, which forces a rebuild and leaves the 37
          // counted at the end.
          ASSERT_EQ(host::on(h).delete_data(3 * d.slot_size()), FFD_NOERROR);
        }
        host::LogCapture log;
        win32test_reset();
        // With n = 3 the second pattern fails calls 3 and 5 and lets call 4 through, so the second
        // try of a release can fail although another handle was closed in between.
        for (unsigned k : pattern) win32test_fail("CloseHandle", n + k, ERROR_IO_DEVICE);
        const FFD_ERROR closed = host::close(h);
        win32test_reset();
        size_t failed_releases = 0;
        // Adds up the failures of the file handle and of the mapping; 0 means that this round hit
        // some other handle.
        for (const std::string& text : release_texts) failed_releases += log.count("error", text);
        if (failed_releases == 0) continue;
        released_hit = true;
        EXPECT_EQ(open_descriptors(), before) << "a descriptor of the dictation is still held";
        if (pattern.size() == 1) {
          EXPECT_EQ(closed, FFD_NOERROR) << "released at the second try";
        }
        if (failed_releases >= 2) {
          EXPECT_NE(closed, FFD_NOERROR) << "the directory file was never released";
        }
        // The directory file may stay behind only when the close reports a failure.
        EXPECT_FALSE(exists(dir_file()) && closed == FFD_NOERROR);
        if (closed == FFD_NOERROR) {
          EXPECT_EQ(compact::read_sound(dss()).size(), (kind.rebuild ? 37u : 40u) * d.slot_size());
        }
      }
    }
  }
  EXPECT_TRUE(released_hit) << "no failure met the release of the directory file";
}

}  // namespace
