// Reading a dictation whose sound is a list of pieces: a directory file
// beside it, matching the file, is taken over at the open for writing.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "read_support.h"

namespace {

using readtest::Bytes;
using readtest::Dictation;

// A piece by frame numbers of the dictation, both ends included.
struct Piece {
  uint32_t first, last;
  uint8_t status = fixture::DIR_ENTRY_USED;
};

using fixture::kDeleted;
using fixture::kUndoable;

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

// Reading random dictations through the table: piece lists that fit the
// file deliver exactly their live frames from every slot, and damaged blocks
// or records are answered with a code, never with a read outside a buffer
// (the suite also runs under AddressSanitizer).
namespace {

using readtest::Bytes;
using readtest::Dictation;

class HostReadRandom : public ::testing::Test {
 protected:
  uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }

  // Frames of a random id laid out with random block breaks; blocks of the
  // ids that the block check bounds keep at most 13 frames.
  Dictation dictation(const fixture::TempDir& dir, fixture::LayoutOptions options = {}) {
    static const uint8_t kIds[] = {0, 1, 2, 3, 4, 6};
    const uint8_t id = kIds[pick(0, 5)];
    const uint32_t count = pick(1, 160);
    uint32_t since = 0;
    for (uint32_t n = 0; n + 1 < count; ++n) {
      const bool must = id != 2 && id != 3 && ++since == 13;
      if (must || pick(0, 30) == 0) {
        options.breaks.push_back({n, pick(0, 3) == 0 ? pick(0, 2) : 0});
        since = 0;
      }
    }
    options.leading_empty_blocks = pick(0, 4) == 0 ? pick(1, 2) : 0;
    std::vector<fixture::Frame> frames;
    for (uint32_t n = 0; n < count; ++n) {
      frames.push_back(fixture::make_frame(id, n, (id == 1 || id == 3) && pick(0, 2) == 0));
    }
    return readtest::write_dictation(dir.file("r.dss"), frames, options);
  }

  std::mt19937 rng_{20240611};
};

TEST_F(HostReadRandom, PieceListsDeliverTheirLiveFramesFromEverySlot) {
  for (int round = 0; round < 200; ++round) {
    fixture::TempDir dir;
    const Dictation d = dictation(dir);
    const uint32_t count = static_cast<uint32_t>(d.frames.size());
    std::vector<fixture::DirEntry> entries;
    uint32_t span = 0;
    for (uint32_t p = pick(1, 6); p > 0; --p) {
      const uint32_t first = pick(0, count - 1);
      const uint32_t last = std::min(count - 1, first + pick(0, pick(0, 1) ? 3 : 60));
      span += d.layout[last].block - d.layout[first].block + 1;
      if (span > d.blocks - d.leading) break;  // the matching could not take the list over
      const uint8_t deleted = fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED;
      entries.push_back(
          fixture::dir_entry_for(d.layout, first, last, d.ms(), pick(0, 4) == 0 ? deleted : fixture::DIR_ENTRY_USED));
    }
    // A first record that ends at 0 ms is the open's to stretch over the file.
    if (entries.empty() || entries[0].msEndPos == 0) continue;
    SCOPED_TRACE("round " + std::to_string(round));
    readtest::write_dir(d, entries);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    const Bytes expected = fixture::expected_host_data(d.frames, d.layout, entries);
    const uint32_t total = static_cast<uint32_t>(expected.size());
    const uint32_t slot = d.slot_size();
    ASSERT_EQ(readtest::sound_length(h), total);
    for (uint32_t at = 0; at <= total; at += slot) {
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, at, &real), FFD_NOERROR);
      Bytes got;
      for (uint32_t n = 1; n != 0 && got.size() < total - at;) {
        ASSERT_EQ(readtest::read_once(h, pick(1, 12) * slot, got, &n), FFD_NOERROR) << "from " << at;
      }
      ASSERT_EQ(got.size(), total - at);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + at)) << "from " << at;
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

TEST_F(HostReadRandom, DamagedBlocksAndRecordsAreAnsweredWithACode) {
  const std::set<FFD_ERROR> answers = {FFD_NOERROR,          FFD_INVALID_POSITION, FFD_INVALID_FORMAT,
                                       FFD_FILE_IO_ERROR,    FFD_INTERNAL_ERROR,   FFD_INVALID_FORMATTAG,
                                       FFD_GRANULARITY_ERROR};
  for (int round = 0; round < 300; ++round) {
    fixture::TempDir dir;
    fixture::LayoutOptions options;
    // Header bytes mostly, now and then a frame byte.
    options.hook = [this](uint32_t, fixture::Block& b) {
      for (uint32_t k = pick(0, 3) == 0 ? pick(1, 4) : 0; k > 0; --k) {
        const uint32_t at = pick(0, 9) < 8 ? pick(0, 5) : pick(0, 511);
        b[at] = pick(0, 1) ? static_cast<uint8_t>(pick(0, 255)) : static_cast<uint8_t>(b[at] ^ (1u << pick(0, 7)));
      }
    };
    if (pick(0, 3) == 0) options.last_block_bytes = pick(0, 512);
    const Dictation d = dictation(dir, options);
    const uint32_t count = static_cast<uint32_t>(d.frames.size());
    SCOPED_TRACE("round " + std::to_string(round));

    const bool with_list = pick(0, 2) != 0;
    if (with_list) {
      // Records that fit the file, or go astray in one field; a deleted
      // filler makes the block counts match (wrapping, as the matching does).
      std::vector<fixture::DirEntry> entries;
      uint32_t blocks = 0;
      for (uint32_t p = pick(1, 6); p > 0; --p) {
        const uint32_t first = pick(0, count - 1);
        fixture::DirEntry e = fixture::dir_entry_for(d.layout, first, std::min(count - 1, first + pick(0, 40)), d.ms());
        switch (pick(0, 9)) {
          case 0:
            e.StartBlock = pick(0, d.blocks + 3);
            break;
          case 1:
            e.EndBlock = pick(0, d.blocks + 3);
            break;
          case 2:
            e.StartFrameBlock = static_cast<uint8_t>(pick(0, 255));
            break;
          case 3:
            e.EndFrameBlock = static_cast<uint8_t>(pick(0, 255));
            break;
          case 4:
            e.msEndPos += pick(0, 5) * d.ms() + pick(0, 1);
            break;
          case 5:
            e.msStartPos = pick(0, 0xFFFFFFFFu);
            break;
          default:
            break;
        }
        if (pick(0, 4) == 0) e.Status = static_cast<uint8_t>(pick(1, 255));
        blocks += e.EndBlock - e.StartBlock + 1;
        entries.push_back(e);
      }
      fixture::DirEntry filler;
      filler.Status = fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED;
      filler.EndBlock = d.blocks - d.leading - blocks - 1;
      entries.push_back(filler);
      fixture::write_file(d.dir_path(), fixture::dir_image(entries));
    }
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error, with_list ? FFD_ACCESS_READWRITE : FFD_ACCESS_READONLY);
    if (h == 0) continue;
    const uint32_t slots = readtest::sound_length(h) / d.slot_size();
    for (int k = 0; k < 20; ++k) {
      uint32_t real = 0;
      const uint32_t at = pick(0, 4) == 0 ? pick(0, 0xFFFFFFFFu) : pick(0, slots + 2) * d.slot_size();
      ASSERT_EQ(readtest::seek(h, at, &real), FFD_NOERROR);
      FFD_READ_INFO* info = nullptr;
      const uint32_t wish = pick(0, 20) * d.slot_size();
      if (readtest::get_size_of_data(h, wish, &info) != FFD_NOERROR) continue;
      Bytes got;
      const FFD_ERROR result = readtest::read_once(h, wish, got);
      EXPECT_EQ(answers.count(result), 1u) << result;
      if (result != FFD_NOERROR) {
        EXPECT_EQ(readtest::current_pos(h), real);
      }
    }
    host::close(h);
  }
}

}  // namespace
