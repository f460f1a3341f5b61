// Dictations whose content a wrong line would get wrong while the other
// tests still pass: a block of 56-byte frames inside a dictation of 42-byte
// slots, the close's rebuild of protected dictations whose frames come in
// two sizes, and writes into a piece list with just the room they need.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using compact::Piece;
using fixture::Bytes;
using fixture::DirEntry;
using readtest::Dictation;

FFD_ERROR set_password(FFD_HANDLE h, const char* password, int32_t aes256) {
  return host::on(h).set_dss_password(password, aes256);
}

FFD_ERROR write(FFD_HANDLE h, uint32_t method, const Bytes& slots) {
  return host::on(h).write_data(method, static_cast<uint32_t>(slots.size()), const_cast<uint8_t*>(slots.data()));
}

class UncaughtFormat : public ::testing::Test {
 protected:
  std::string dss() const { return dir_.file("memo.dss"); }
  fixture::TempDir dir_;
};

// ------------------------------------------------ a frame beyond its slot

TEST_F(UncaughtFormat, AFrameLongerThanTheSlotIsRefused) {
  // Block 0: 12 frames of id 0; block 1: 9 frames of id 6 (56 bytes) in a
  // dictation whose header and slots are those of id 0 (42 bytes); then
  // id 0 again.
  std::vector<fixture::Frame> frames = fixture::make_frames(0, 12);
  for (const fixture::Frame& f : fixture::make_frames(6, 9, 12)) frames.push_back(f);
  for (const fixture::Frame& f : fixture::make_frames(0, 24, 21)) frames.push_back(f);
  fixture::LayoutOptions options;
  options.breaks = {{11, 0}, {20, 0}};
  const Dictation d = readtest::write_dictation(dss(), frames, options);
  ASSERT_EQ(d.frame(1, 0), 12u);
  ASSERT_EQ(d.frame(2, 0), 21u);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(d.path, &error, FFD_ACCESS_READONLY);
  ASSERT_EQ(error, FFD_NOERROR);
  const uint32_t kSlot = 42;

  const struct {
    const char* what;
    uint32_t at, slots;  // frames
  } rows[] = {
      {"the first 56-byte frame in the last slot of the read", 0, 13},
      {"the first 56-byte frame alone", 12, 1},
      {"a 56-byte frame inside its block", 14, 2},
      {"the last frame of the block, 56 bytes", 20, 1},
      {"a read over the whole block", 10, 14},
  };
  for (bool traced : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (traced ? ", traced" : ""));
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, row.at * kSlot, &real), FFD_NOERROR);
      ASSERT_EQ(real, row.at * kSlot);
      std::unique_ptr<host::LogCapture> log;
      if (traced) log.reset(new host::LogCapture);
      Bytes got;  // read_once reads into a buffer of exactly the slots asked
      EXPECT_EQ(readtest::read_once(h, row.slots * kSlot, got), FFD_INVALID_FORMAT);
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(readtest::current_pos(h), row.at * kSlot) << "a refused read leaves the position";
    }
  }
  // The frames of id 0 around the block read as ever.
  Bytes got;
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  ASSERT_EQ(readtest::read_once(h, 12 * kSlot, got), FFD_NOERROR);
  EXPECT_EQ(got, fixture::expected_host_data(frames, {{0, 11}}));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// ------------------------------------- rebuild of protected dictations

// A protected dictation of frames of `id` (1 or 3, whose frames come in
// two sizes told by their own enciphered bytes): the driver enciphers the
// data blocks of a new protected dictation as a host writes them, so the
// blocks' bytes 6 to 511 of the fixture's layout are written as frames of
// 41 bytes, and then the clear block headers (bytes 0 to 5) and the
// compression id of header 2 are set to those of the layout. 41 blocks of
// 506 bytes are exactly 506 such frames.
Dictation protected_dictation(const std::string& path, uint8_t id, const char* password, int32_t aes256) {
  constexpr uint32_t kBlocks = 41;
  fixture::LayoutOptions options;
  std::vector<fixture::Frame> frames;
  fixture::DataBlocks data;
  // Blocks of at most 12 frames, as many frames as fill 41 blocks.
  for (uint32_t n = 1;; ++n) {
    std::vector<fixture::Frame> more = readtest::frames_of(id, n);
    fixture::LayoutOptions o;
    for (uint32_t f = 11; f < n; f += 12) o.breaks.push_back({f, 0});
    fixture::DataBlocks laid = fixture::data_blocks(more, o);
    if (laid.block_count > kBlocks) break;
    frames = std::move(more);
    options = o;
    data = std::move(laid);
  }
  EXPECT_EQ(data.block_count, kBlocks);
  Bytes stream;  // bytes 6 to 511 of each block in working order
  for (uint32_t b = 0; b < kBlocks; ++b) {
    const fixture::Block w = fixture::working_block(data.bytes, b * fixture::kBlockSize);
    stream.insert(stream.end(), w.begin() + 6, w.end());
  }
  EXPECT_EQ(stream.size() % 41, 0u);
  Bytes slots;
  for (size_t i = 0; i < stream.size(); i += 41) {
    slots.insert(slots.end(), stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i) + 41);
    slots.push_back(0);
  }

  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(path, &error);
  EXPECT_EQ(error, FFD_NOERROR);
  EXPECT_EQ(set_password(h, password, aes256), FFD_NOERROR);
  EXPECT_EQ(write(h, FFD_METHOD_INSERT, slots), FFD_NOERROR);
  EXPECT_EQ(host::close(h), FFD_NOERROR);

  Bytes file = fixture::read_file(path);
  EXPECT_EQ(file.size(), compact::kHeaderBytes + kBlocks * fixture::kBlockSize);
  for (uint32_t b = 0; b < kBlocks && file.size() >= compact::kHeaderBytes + kBlocks * fixture::kBlockSize; ++b) {
    const size_t at = compact::kHeaderBytes + b * fixture::kBlockSize;
    const size_t laid = b * fixture::kBlockSize;
    for (size_t i = 0; i < 6; ++i) file[at + i] = data.bytes[laid + i];
    // Bytes 502 to 511 are stored in clear: the same as the layout's.
    for (size_t i = 502; i < fixture::kBlockSize; ++i) EXPECT_EQ(file[at + i], data.bytes[laid + i]) << b;
  }
  file[fixture::kBlockSize + 0x10] = id;
  fixture::write_file(path, file);

  Dictation d;
  d.path = path;
  d.frames = frames;
  d.layout = data.frames;
  d.blocks = kBlocks;
  d.id = id;
  return d;
}

TEST_F(UncaughtFormat, TheRebuildOfAProtectedDictationCutInsideBlocksIsTheModel) {
  const char* password = "Marmot-Tin-Kite";
  for (int32_t aes256 : {0, 1}) {
    for (uint8_t id : std::initializer_list<uint8_t>{1, 3}) {
      SCOPED_TRACE(std::string(aes256 ? "AES-256" : "AES-128") + ", id " + std::to_string(id));
      const std::string path = dir_.file("p" + std::to_string(aes256) + std::to_string(id) + ".dss");
      const Dictation d = protected_dictation(path, id, password, aes256);
      // Pieces that start and end inside blocks, out of file order.
      const std::vector<DirEntry> list = compact::entries_for(d, {{d.frame(20, 5), d.frame(23, 7)},
                                                                  {d.frame(3, 3), d.frame(6, 9)},
                                                                  {d.frame(9, 1), d.frame(9, 10), compact::kDeleted},
                                                                  {d.frame(0, 2), d.frame(0, 8)}});
      readtest::write_dir(d, list);
      const Bytes before = fixture::read_file(path);

      FFD_ERROR error = 99;
      FFD_HANDLE h = host::open_existing(path, &error);
      ASSERT_EQ(error, FFD_NOERROR);
      ASSERT_EQ(set_password(h, password, aes256), FFD_NOERROR);
      const Bytes sound = fixture::expected_host_data(d.frames, d.layout, list);
      ASSERT_EQ(readtest::sound_length(h), sound.size());
      EXPECT_EQ(readtest::read_bytes(h, static_cast<uint32_t>(sound.size()), 4096), sound) << "before the close";
      host::LogCapture log;
      ASSERT_EQ(host::close(h), FFD_NOERROR);
      EXPECT_FALSE(log.has("warning", "frame sizes unknown without the password, front cut by the longer frame size"));

      const Bytes after = fixture::read_file(path);
      EXPECT_EQ(compact::tail(after, compact::kHeaderBytes), compact::expected_data_blocks(d, before, list));

      // Reopened with the password, the copy is one piece of that sound.
      h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
      ASSERT_EQ(error, FFD_NOERROR);
      ASSERT_EQ(set_password(h, password, aes256), FFD_NOERROR);
      EXPECT_EQ(readtest::sound_length(h), sound.size());
      EXPECT_EQ(readtest::read_bytes(h, static_cast<uint32_t>(sound.size()), 4096), sound) << "after the close";
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

// -------------------------------------------- room in the piece list

TEST_F(UncaughtFormat, AWriteNeedsExactlyTheRecordsItAdds) {
  const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
  // Two pieces in file order; the list's file holds room for `free` records more.
  const std::vector<DirEntry> list = compact::entries_for(d, {{0, d.frame(4, 0) - 1}, {d.frame(4, 0), 119}});
  const uint32_t boundary = d.frame(4, 0);
  const struct {
    const char* what;
    uint32_t method;
    uint32_t at;      // frame
    uint32_t needed;  // records the write adds
  } rows[] = {
      {"an overwrite inside a piece: split, new piece, and the split of its delete", FFD_METHOD_OVERWRITE, 5, 3},
      {"an insert inside a piece", FFD_METHOD_INSERT, 5, 2},
      {"an overwrite where a piece starts", FFD_METHOD_OVERWRITE, boundary, 2},
      {"an insert where a piece starts", FFD_METHOD_INSERT, boundary, 1},
      {"an append behind the last frame of the file", FFD_METHOD_INSERT, 120, 0},
  };
  const Bytes slots = fixture::host_slots(fixture::make_frames(0, 2, 900));
  for (const auto& row : rows) {
    for (uint32_t free : {row.needed, row.needed + 1, row.needed - 1}) {
      if (free > row.needed + 1) continue;  // no room less than none
      SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(free) + " free");
      readtest::write_dictation(dss(), d.frames);
      fixture::write_file(d.dir_path(), fixture::dir_image(list, (list.size() + free) * fixture::kDirEntrySize));
      const Bytes file = fixture::read_file(dss());
      const Bytes dir = fixture::read_file(d.dir_path());
      FFD_ERROR error = 99;
      host::LogCapture log;
      const FFD_HANDLE h = host::open_existing(dss(), &error);
      ASSERT_EQ(error, FFD_NOERROR);
      ASSERT_TRUE(log.has("info", "DSS-file matches with directory file."));
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, row.at * 42, &real), FFD_NOERROR);
      const uint32_t length = readtest::sound_length(h);
      if (free >= row.needed) {
        EXPECT_EQ(write(h, row.method, slots), FFD_NOERROR);
        const uint32_t grown = row.method == FFD_METHOD_OVERWRITE && row.at < 120 ? 0 : 2 * 42;
        EXPECT_EQ(readtest::sound_length(h), length + grown);
        EXPECT_EQ(readtest::current_pos(h), (row.at + 2) * 42);
        // What the list says is what a read delivers.
        std::vector<fixture::FrameRange> ranges;
        Bytes expected;
        const Bytes written = slots;
        const uint32_t rest = row.method == FFD_METHOD_OVERWRITE && row.at < 120 ? row.at + 2 : row.at;
        if (row.at > 0) expected = fixture::expected_host_data(d.frames, {{0, row.at - 1}});
        expected.insert(expected.end(), written.begin(), written.end());
        if (rest < 120) {
          const Bytes tail = fixture::expected_host_data(d.frames, {{rest, 119}});
          expected.insert(expected.end(), tail.begin(), tail.end());
        }
        ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
        EXPECT_EQ(readtest::read_bytes(h, readtest::sound_length(h), 4096), expected);
      } else {
        log.clear();
        EXPECT_EQ(write(h, row.method, slots), FFD_ERROR_OUTOFMEMORY);
        EXPECT_TRUE(
            log.has_error(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY directory image full, nothing written"));
        EXPECT_EQ(readtest::sound_length(h), length);
        EXPECT_EQ(readtest::current_pos(h), row.at * 42);
        EXPECT_EQ(fixture::read_file(dss()), file) << "nothing written";
        EXPECT_EQ(fixture::read_file(d.dir_path()), dir) << "the list as it was";
      }
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

}  // namespace
