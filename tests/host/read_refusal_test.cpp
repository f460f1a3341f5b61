// Reads that cannot deliver what they were asked for: a stale read handle,
// two faults at once, failing file calls while positioning and delivering,
// frames joined from two blocks that do not fit, and blocks that the block
// check refuses. None of them may pass for success or for the end of the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

class HostReadRefusal : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

// Slots [first, last] of a buffer of slots.
Bytes slots(const Bytes& all, uint32_t slot, uint32_t first, uint32_t count) {
  return Bytes(all.begin() + first * slot, all.begin() + (first + count) * slot);
}

// A handle made before a delete no longer fits the sound: refused, nothing
// delivered, the position kept; the next handle reads what is left.
TEST_F(HostReadRefusal, AHandleThatEndsPastTheSoundIsRefused) {
  edittest::Editor editor(dir_.file("stale.dss"));
  const uint32_t slot = editor.slot_size();
  ASSERT_EQ(editor.write(40), FFD_NOERROR);
  ASSERT_EQ(editor.seek(30), FFD_NOERROR);
  FFD_READ_INFO* info = nullptr;
  ASSERT_EQ(readtest::get_size_of_data(editor.handle(), 10 * slot, &info), FFD_NOERROR);
  ASSERT_EQ(info->RealSizeInBytes, 10 * slot);
  ASSERT_EQ(editor.erase(8), FFD_NOERROR);

  host::LogCapture log;
  Bytes buffer(10 * slot, 0xEE);
  EXPECT_EQ(readtest::read_data(editor.handle(), info, 10 * slot, buffer.data()), FFD_INVALID_POSITION);
  EXPECT_TRUE(log.has_error(FFD_INVALID_POSITION, "FFD_INVALID_POSITION RealEndPos beyond the end of the sound"));
  EXPECT_EQ(buffer, Bytes(10 * slot, 0xEE)) << "no slot filled";
  EXPECT_EQ(readtest::current_pos(editor.handle()), 30 * slot);
  EXPECT_EQ(readtest::sound_length(editor.handle()), 32 * slot);

  // Nothing is left in a state that refuses the next operations.
  Bytes rest;
  ASSERT_EQ(readtest::read_once(editor.handle(), 10 * slot, rest), FFD_NOERROR);
  EXPECT_EQ(rest, slots(editor.expected_sound(), slot, 30, 2));
  EXPECT_EQ(readtest::current_pos(editor.handle()), 32 * slot);
  ASSERT_EQ(editor.seek(20), FFD_NOERROR);
  EXPECT_EQ(editor.erase(2), FFD_NOERROR);
  EXPECT_EQ(editor.write(3), FFD_NOERROR);
  editor.verify("after the refused read");
}

// Where two faults meet, the first check in the order answers: the handle,
// the size, the buffer, the password, then the position.
TEST_F(HostReadRefusal, TheFirstCheckAnswersWhereTwoFaultsMeet) {
  const std::string path = dir_.file("order.dss");
  const uint32_t slot = 42;
  {
    edittest::Editor editor(path);
    ASSERT_EQ(host::on(editor.handle()).set_dss_password("pw", 0), FFD_NOERROR);
    ASSERT_EQ(editor.write(40), FFD_NOERROR);
  }
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_NE(h, 0u);
  FFD_READ_INFO* info = nullptr;
  ASSERT_EQ(readtest::get_size_of_data(h, 10 * slot, &info), FFD_NOERROR);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 30 * slot, &real), FFD_NOERROR);  // the handle is stale now
  Bytes buffer(10 * slot, 0xEE);

  const struct {
    const char* what;
    FFD_READ_INFO* handle;
    uint32_t size;
    void* buffer;
    FFD_ERROR expected;
  } rows[] = {
      {"no handle, no buffer", nullptr, 10 * slot, nullptr, FFD_INVALID_READ_HANDLE},
      {"size too small, no buffer", info, 10 * slot - 1, nullptr, FFD_BUFFER_OVERFLOW},
      {"no buffer, no password", info, 10 * slot, nullptr, FFD_INVALID_PARAMETER},
      {"no password, stale handle", info, 10 * slot, buffer.data(), FFD_ERROR_WRONG_PASSWORD},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(readtest::read_data(h, row.handle, row.size, row.buffer), row.expected) << row.what;
  }
  ASSERT_EQ(host::on(h).set_dss_password("pw", 0), FFD_NOERROR);
  EXPECT_EQ(readtest::read_data(h, info, 10 * slot, buffer.data()), FFD_INVALID_POSITION) << "stale handle";
  EXPECT_EQ(buffer, Bytes(10 * slot, 0xEE));
  EXPECT_EQ(readtest::current_pos(h), 30 * slot);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// Every failing seek or read of the file while a read positions and
// delivers answers FFD_FILE_IO_ERROR and leaves the position where it was;
// the same read then succeeds. The pieces are out of file order and end and
// begin inside blocks, with frames parted across blocks.
TEST_F(HostReadRefusal, FailingFileCallsOfAReadAnswerFileIoError) {
  const readtest::Dictation d = readtest::write_dictation(dir_.file("io.dss"), readtest::frames_of(0, 90));
  // Pieces of whole blocks, so that the list spans the file's blocks once;
  // each ends with the last frame of a block, parted across the next.
  const uint32_t b1 = d.frame(1, 0), b5 = d.frame(5, 0);
  std::vector<fixture::DirEntry> entries;
  for (const auto& range : {std::pair<uint32_t, uint32_t>{b5, 89}, {b1, b5 - 1}, {0, b1 - 1}}) {
    entries.push_back(fixture::dir_entry_for(d.layout, range.first, range.second, d.ms()));
  }
  readtest::write_dir(d, entries);
  ASSERT_EQ(d.layout[12].block, 0u) << "frame 12 is the parted last frame of block 0";
  ASSERT_EQ(d.layout[13].block, 1u);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(d.path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  const Bytes expected = fixture::expected_host_data(d.frames, d.layout, entries);
  const uint32_t slot = d.slot_size();
  const uint32_t total = static_cast<uint32_t>(expected.size()) / slot;

  for (const char* function : {"SetFilePointer", "ReadFile"}) {
    for (uint32_t start : {0u, 25u}) {  // 25: inside the first piece
      SCOPED_TRACE(std::string(function) + " from slot " + std::to_string(start));
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, start * slot, &real), FFD_NOERROR);
      win32test_reset();
      Bytes whole;
      ASSERT_EQ(readtest::read_once(h, (total - start) * slot, whole), FFD_NOERROR);
      ASSERT_EQ(whole, slots(expected, slot, start, total - start));
      const unsigned calls = win32test_calls(function);
      ASSERT_GE(calls, 3u) << "the read crosses the three pieces";

      for (unsigned nth = 1; nth <= calls; ++nth) {
        ASSERT_EQ(readtest::seek(h, start * slot, &real), FFD_NOERROR);
        FFD_READ_INFO* info = nullptr;
        ASSERT_EQ(readtest::get_size_of_data(h, (total - start) * slot, &info), FFD_NOERROR);
        Bytes buffer(info->RealSizeInBytes, 0xEE);
        win32test_reset();
        win32test_fail(function, nth, ERROR_IO_DEVICE);
        EXPECT_EQ(readtest::read_data(h, info, info->RealSizeInBytes, buffer.data()), FFD_FILE_IO_ERROR)
            << "call " << nth;
        win32test_reset();
        EXPECT_EQ(readtest::current_pos(h), start * slot) << "call " << nth;
        // The same handle still serves the read.
        ASSERT_EQ(readtest::read_data(h, info, info->RealSizeInBytes, buffer.data()), FFD_NOERROR) << "call " << nth;
        ASSERT_EQ(buffer, whole) << "call " << nth;
      }
    }
  }
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// The frame joined from two blocks: when the next block's first-frame offset
// does not match the rest of the frame, that is logged and the frame is
// joined all the same; a last frame larger than the slot is refused.
TEST_F(HostReadRefusal, JoiningTheLastFrameOfABlock) {
  {
    fixture::LayoutOptions options;
    // Frame 12 starts at byte 498 of block 0, so 27 bytes continue in block
    // 1, whose first frame starts at 33; the header says 26.
    options.overrides = {{1, 0, static_cast<uint8_t>(((26 << 7) | 0x0F) >> 8)},
                         {1, 1, static_cast<uint8_t>(((26 << 7) | 0x0F) & 0xFF)}};
    const readtest::Dictation d =
        readtest::write_dictation(dir_.file("mismatch.dss"), readtest::frames_of(0, 40), options);
    ASSERT_EQ(d.layout[12].block, 0u);
    ASSERT_EQ(d.layout[12].offset, 498u);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error, FFD_ACCESS_READONLY);
    ASSERT_NE(h, 0u);
    host::LogCapture log;
    Bytes got;
    ASSERT_EQ(readtest::read_once(h, 13 * d.slot_size(), got), FFD_NOERROR);
    EXPECT_EQ(got, fixture::expected_host_data(d.frames, {{0, 12}})) << "frame 12 joined whole";
    EXPECT_TRUE(log.has_error(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, Second Part of Frame not matches."));
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
  {
    // A block of 56-byte frames (id 6, the same coding type) in a file of
    // 42-byte slots: its last frame does not fit the slot.
    std::vector<fixture::Frame> frames = readtest::frames_of(0, 13);
    frames.push_back(fixture::make_frame(6, 13));
    fixture::LayoutOptions options;
    options.breaks = {{12, 0}};
    const readtest::Dictation d = readtest::write_dictation(dir_.file("large.dss"), frames, options);
    ASSERT_EQ(d.layout[13].index, 0u);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error, FFD_ACCESS_READONLY);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(readtest::sound_length(h), 14 * d.slot_size());
    host::LogCapture log;
    Bytes got;
    EXPECT_EQ(readtest::read_once(h, 14 * d.slot_size(), got), FFD_INVALID_FORMAT);
    EXPECT_TRUE(log.has_error(FFD_INVALID_FORMAT,
                              "FFD_INVALID_FORMAT, last frame buffer too small; dwBufferSize_p < dwFrameSize"));
    EXPECT_EQ(readtest::current_pos(h), 0u);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

// A block that the block check refuses only by its offset test (13 frames
// from byte 33: the last would start past the block) counts no frame for
// positioning and delivery, and for the split of an edit too: a delete
// behind it removes exactly the frames it names.
TEST_F(HostReadRefusal, TheSplitCountsFramesWithTheFullBlockCheck) {
  fixture::LayoutOptions options;
  options.overrides = {{1, 3, 13}};  // block 1: frames 13 to 24 from byte 33; count 13
  const readtest::Dictation d =
      readtest::write_dictation(dir_.file("refused.dss"), readtest::frames_of(0, 60), options);
  ASSERT_EQ(d.layout[13].block, 1u);
  ASSERT_EQ(d.layout[13].offset, 33u);
  ASSERT_EQ(d.layout[25].block, 2u);
  const uint32_t slot = d.slot_size();
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(d.path, &error);
  ASSERT_NE(h, 0u);
  // Frames 13 to 24 start in the refused block: the sound skips them.
  ASSERT_EQ(readtest::sound_length(h), (60 - 12) * slot);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 20 * slot, &real), FFD_NOERROR);  // frame 32, in block 2
  ASSERT_EQ(host::on(h).delete_data(3 * slot), FFD_NOERROR);
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  Bytes got;
  ASSERT_EQ(readtest::read_once(h, 60 * slot, got), FFD_NOERROR);
  EXPECT_EQ(got, fixture::expected_host_data(d.frames, {{0, 12}, {25, 31}, {35, 59}}));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

}  // namespace
