// While nothing is traced, a read that starts in the block the last read
// left the reader on takes that block from the buffer instead of moving back
// to it and reading it again. What a host gets must be what a read that
// positions afresh gets (traced, every read does), whatever came between
// two reads, and a failing file call of such a read must answer as any
// failing read does.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "read_support.h"
#include "win32_test.h"

namespace {

using readtest::Bytes;

Bytes slots(const Bytes& all, uint32_t slot, uint32_t first, uint32_t count) {
  return Bytes(all.begin() + first * slot, all.begin() + (first + count) * slot);
}

// A dictation of three pieces out of file order, each of whole blocks (so
// that the open takes the list over) and each ending with a frame parted
// across the next block; the host data it should give.
struct Pieces {
  readtest::Dictation d;
  Bytes expected;
  uint32_t first_end = 0;   // slot behind the first piece
  uint32_t second_end = 0;  // slot behind the second piece
};

Pieces pieces_in(const std::string& path) {
  Pieces p;
  p.d = readtest::write_dictation(path, readtest::frames_of(0, 90));
  const uint32_t b1 = p.d.frame(1, 0), b5 = p.d.frame(5, 0);
  std::vector<fixture::DirEntry> entries;
  for (const auto& range : {std::pair<uint32_t, uint32_t>{b5, 89}, {b1, b5 - 1}, {0, b1 - 1}}) {
    entries.push_back(fixture::dir_entry_for(p.d.layout, range.first, range.second, p.d.ms()));
  }
  readtest::write_dir(p.d, entries);
  p.expected = fixture::expected_host_data(p.d.frames, p.d.layout, entries);
  p.first_end = 90 - b5;
  p.second_end = p.first_end + b5 - b1;
  return p;
}

// Reads that follow on each other take each block from the file once; the
// traced reads, which position afresh, deliver the same bytes.
TEST(HostReadResume, ReadsThatFollowOnEachOtherReadEachBlockOnce) {
  fixture::TempDir dir;
  const Pieces p = pieces_in(dir.file("p.dss"));
  const uint32_t slot = p.d.slot_size();
  const uint32_t total = static_cast<uint32_t>(p.expected.size()) / slot;
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(p.d.path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    Bytes got;
    {
      std::unique_ptr<host::LogCapture> log(traced ? new host::LogCapture : nullptr);
      win32test_reset();
      for (uint32_t n = 0; n < total; ++n) ASSERT_EQ(readtest::read_once(h, slot, got), FFD_NOERROR) << n;
    }
    EXPECT_EQ(got, p.expected);
    // Three pieces: each begins with a move; a parted frame needs the next
    // block, a piece's end inside a block none.
    if (traced) {
      EXPECT_GE(win32test_calls("ReadFile"), total) << "every read reads its block again";
    } else {
      EXPECT_LE(win32test_calls("ReadFile"), p.d.blocks + 3 + 3) << "each block once, and once per piece";
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

// A script of reads with seeks, writes, deletes, undos and a reopening
// between them: every answer and every buffer, run traced and untraced on
// copies of the same dictation.
std::vector<std::string> script(const std::string& path, uint32_t slot) {
  std::vector<std::string> out;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READWRITE);
  out.push_back("open " + std::to_string(error));
  if (h == 0) return out;
  auto read = [&](uint32_t n) {
    Bytes got;
    const FFD_ERROR e = readtest::read_once(h, n * slot, got);
    out.push_back("read " + std::to_string(e) + " " + std::string(got.begin(), got.end()));
  };
  auto seek = [&](uint32_t frame) {
    uint32_t real = 0;
    const FFD_ERROR e = readtest::seek(h, frame * slot, &real);
    out.push_back("seek " + std::to_string(e) + " " + std::to_string(real));
  };
  auto write = [&](uint32_t count, uint32_t method, uint32_t first) {
    Bytes buffer = fixture::host_slots(fixture::make_frames(0, count, first));
    out.push_back("write " +
                  std::to_string(host::on(h).write_data(method, static_cast<uint32_t>(buffer.size()), buffer.data())));
  };
  auto erase = [&](uint32_t frames) {
    out.push_back("delete " + std::to_string(host::on(h).delete_data(frames * slot)));
  };
  auto undo = [&]() { out.push_back("undo " + std::to_string(host::on(h).undo_last())); };

  read(3);
  read(1);
  read(5);
  seek(8);  // where the reads stand
  read(2);
  seek(4);  // back into the same block
  read(3);
  read(4);
  write(3, FFD_METHOD_INSERT, 1000);  // the reader moves to the file's end
  read(2);
  read(2);
  seek(20);
  read(1);
  erase(2);
  read(3);
  undo();
  read(3);
  read(1);
  write(2, FFD_METHOD_OVERWRITE, 2000);
  read(6);
  seek(0);
  read(7);
  read(80);
  read(1);
  out.push_back("pos " + std::to_string(readtest::current_pos(h)));
  out.push_back("close " + std::to_string(host::close(h)));
  return out;
}

TEST(HostReadResume, AReadAfterOtherCallsDeliversWhatAFreshReadDelivers) {
  fixture::TempDir dir;
  const Pieces traced_copy = pieces_in(dir.file("t.dss"));
  const Pieces untraced_copy = pieces_in(dir.file("u.dss"));
  std::vector<std::string> traced;
  const std::time_t first = std::time(nullptr);
  {
    host::LogCapture log;
    traced = script(traced_copy.d.path, traced_copy.d.slot_size());
  }
  const std::vector<std::string> untraced = script(untraced_copy.d.path, untraced_copy.d.slot_size());
  const std::time_t last = std::time(nullptr);
  ASSERT_EQ(untraced.size(), traced.size());
  for (size_t i = 0; i < traced.size(); ++i) {
    EXPECT_TRUE(untraced[i] == traced[i]) << "step " << i << ": " << traced[i].substr(0, 20);
  }
  // The writes stamp header 1's end date and time with the clock, and the
  // two scripts may run in different seconds: the stamps are held against
  // the clock, everything else byte for byte.
  const Bytes traced_file = fixture::read_file(traced_copy.d.path);
  const Bytes untraced_file = fixture::read_file(untraced_copy.d.path);
  for (const Bytes* file : {&traced_file, &untraced_file}) {
    EXPECT_TRUE(fixture::stamped_between(*file, fixture::kEndStamp, first, last))
        << fixture::stamp(*file, fixture::kEndStamp);
  }
  EXPECT_EQ(fixture::without_stamp(untraced_file, fixture::kEndStamp),
            fixture::without_stamp(traced_file, fixture::kEndStamp));
}

// A read that follows on the one before it, with each of its file calls
// failing in turn (the 1st, the 2nd, ... until the read needs no more):
// every one answers FFD_FILE_IO_ERROR and leaves the position where the
// first read left it; the read then delivers its bytes. Reads that end and
// go on inside a block, at a parted frame and at a piece's end.
TEST(HostReadResume, EveryFailingFileCallOfAFollowingReadAnswersFileIoError) {
  fixture::TempDir dir;
  const Pieces p = pieces_in(dir.file("f.dss"));
  const uint32_t slot = p.d.slot_size();
  ASSERT_EQ(p.d.layout[12].block, 0u) << "frame 12 is the parted last frame of block 0";
  struct Row {
    uint32_t first;   // slot where the first read starts
    uint32_t before;  // its slots
    uint32_t after;   // the slots of the read that follows
  };
  const uint32_t e1 = p.first_end, e2 = p.second_end;
  const Row rows[] = {{0, 3, 2},  {0, 5, 20},  {e1 - 2, 1, 3}, {e1, 2, 9},       {e2 - 9, 8, 1},  {e2 - 1, 1, 4},
                      {e2, 5, 8}, {e2, 12, 1}, {e2, 11, 2},    {e1 - 13, 12, 1}, {e1 - 14, 13, 2}};
  for (const char* function : {"ReadFile", "SetFilePointer"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(function) + " " + std::to_string(row.first) + "+" + std::to_string(row.before) + "+" +
                   std::to_string(row.after));
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(p.d.path, &error);
      ASSERT_EQ(error, FFD_NOERROR);
      const Bytes want = slots(p.expected, slot, row.first + row.before, row.after);
      bool delivered = false;
      for (unsigned nth = 1; !delivered && nth < 64; ++nth) {
        uint32_t real = 0;
        ASSERT_EQ(readtest::seek(h, row.first * slot, &real), FFD_NOERROR);
        Bytes first;
        ASSERT_EQ(readtest::read_once(h, row.before * slot, first), FFD_NOERROR);
        ASSERT_EQ(first, slots(p.expected, slot, row.first, row.before));
        FFD_READ_INFO* info = nullptr;
        ASSERT_EQ(readtest::get_size_of_data(h, row.after * slot, &info), FFD_NOERROR);
        Bytes buffer(info->RealSizeInBytes, 0xEE);
        win32test_reset();
        win32test_fail(function, nth, ERROR_IO_DEVICE);
        error = readtest::read_data(h, info, info->RealSizeInBytes, buffer.data());
        const unsigned calls = win32test_calls(function);
        win32test_reset();
        if (calls < nth) {
          // The read needed fewer calls: it ran whole.
          ASSERT_EQ(error, FFD_NOERROR) << "call " << nth;
          EXPECT_EQ(buffer, want);
          EXPECT_EQ(readtest::current_pos(h), (row.first + row.before + row.after) * slot);
          delivered = true;
          continue;
        }
        EXPECT_EQ(error, FFD_FILE_IO_ERROR) << "call " << nth;
        EXPECT_EQ(readtest::current_pos(h), (row.first + row.before) * slot) << "call " << nth;
        // The same handle then serves the read.
        buffer.assign(info->RealSizeInBytes, 0xEE);
        ASSERT_EQ(readtest::read_data(h, info, info->RealSizeInBytes, buffer.data()), FFD_NOERROR) << "call " << nth;
        EXPECT_EQ(buffer, want) << "call " << nth;
      }
      EXPECT_TRUE(delivered);
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

}  // namespace
