// Reading a dictation whose sound is a list of pieces: a directory file
// beside it, matching the file, is taken over at the open for writing.
#include <gtest/gtest.h>

#include "read_support.h"

namespace {

using readtest::Bytes;
using readtest::Dictation;

// A piece by frame numbers of the dictation, both ends included.
struct Piece {
  uint32_t first, last;
  uint8_t status = fixture::DIR_ENTRY_USED;
};

constexpr uint8_t kDeleted = fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED;
constexpr uint8_t kUndoable = kDeleted | fixture::DIR_ENTRY_UNDOABLE;

class HostReadPieces : public ::testing::Test {
 protected:
  // 240 frames of id 0 (blocks hold 13 or 12 frames, the last one parted),
  // two blocks without frames after frame 50, and a block that holds only
  // the tail of frame 63. Written afresh for every list, since a close may
  // rebuild the file in list order.
  void write_dictation() {
    fixture::LayoutOptions options;
    options.breaks = {{50, 2}, {63, 0}};
    d_ = readtest::write_dictation(dir_.file("p.dss"), readtest::frames_of(0, 240), options);
  }
  void SetUp() override {
    write_dictation();
    const fixture::FrameInfo f63 = d_.layout[63];
    ASSERT_EQ(d_.layout[64].block, f63.block + 2) << "frame 63's tail is not alone in a block";
    ASSERT_EQ(d_.layout[62].block, f63.block);
    ASSERT_EQ(d_.layout[50].block + 3, d_.layout[51].block) << "no blocks without frames after frame 50";
  }

  // Writes the directory file for the pieces and opens the dictation.
  FFD_HANDLE open_with(const std::vector<Piece>& pieces, std::vector<fixture::DirEntry>* entries) {
    for (const Piece& p : pieces)
      entries->push_back(fixture::dir_entry_for(d_.layout, p.first, p.last, d_.ms(), p.status));
    readtest::write_dir(d_, *entries);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d_.path, &error);
    EXPECT_EQ(error, FFD_NOERROR);
    return h;
  }

  fixture::TempDir dir_;
  Dictation d_;
};

TEST_F(HostReadPieces, DeliversTheLivePiecesInListOrderFromEveryPosition) {
  const uint32_t k = d_.frame(3, 4);         // frame 4 of a block
  const uint32_t a_end = d_.frame(1, 5);     // frame 5 of a block of 12
  const uint32_t b_start = d_.frame(14, 0);  // a block that starts afresh
  const uint32_t parted = d_.frame(0, 12);   // continues in block 1
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"one piece over the file", {{0, 239}}},
      {"starts and ends inside blocks", {{k, k + 30}}},
      {"file order swapped, the first piece ends the file", {{b_start, 239}, {0, b_start - 1}}},
      {"A, then B from the end of the file", {{0, a_end}, {200, 239}}},
      {"deleted pieces between live ones", {{0, 9}, {10, 29, kUndoable}, {30, 49}, {50, 59, kDeleted}, {60, 99}}},
      {"one-frame pieces, several in one block", {{3, 3}, {20, 20}, {1, 2}, {13, 13}, {12, 12}}},
      {"across blocks without frames", {{45, 56}}},
      {"ends with a parted frame, then its block's rest", {{0, parted}, {81, 90}, {parted + 1, 20}}},
      {"ends with the frame whose tail is alone", {{55, 63}, {5, 6}, {64, 70}}},
      {"deleted before and after the one live piece", {{20, 99, kDeleted}, {100, 110}, {160, 239, kUndoable}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_dictation();
    std::vector<fixture::DirEntry> entries;
    const FFD_HANDLE h = open_with(c.pieces, &entries);
    ASSERT_NE(h, 0u);
    const Bytes expected = fixture::expected_host_data(d_.frames, d_.layout, entries);
    const uint32_t total = static_cast<uint32_t>(expected.size());
    const uint32_t slot = d_.slot_size();

    for (uint32_t chunk : {slot, 7 * slot, total}) {
      uint32_t real = 1;
      ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
      ASSERT_EQ(readtest::read_bytes(h, total, chunk), expected) << "chunk " << chunk;
    }
    // From every slot on, at piece boundaries too, to the end of the pieces.
    for (uint32_t at = 0; at < total; at += slot) {
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, at, &real), FFD_NOERROR);
      ASSERT_EQ(real, at);
      Bytes got;
      ASSERT_EQ(readtest::read_once(h, total - at, got), FFD_NOERROR) << "from " << at;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + at, expected.end())) << "from " << at;
      ASSERT_EQ(readtest::current_pos(h), total);
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

}  // namespace
