// Edits checked beyond the scripted cases: deletes longer than milliseconds
// can count, and random runs of inserts, overwrites, seeks, deletes and
// undos against the model of the piece list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using edittest::Model;
using fixture::Bytes;

// Slots of 25 bytes carry 30 ms frames, so a long enough byte count gives
// more milliseconds than 32 bits hold. Such a delete reaches past any sound:
// it runs to the end in whole frames, and the undo brings it all back.
TEST(ReviewDelete, LengthBeyondTheMillisecondRangeDeletesToTheEnd) {
  constexpr uint32_t kFrames = 100;
  for (uint32_t slots : {143165577u, 171798691u}) {  // 14 ms past 2^32 ms; the most slots 32 bits hold
    for (uint32_t from : {0u, 10u}) {
      SCOPED_TRACE(std::to_string(slots) + " slots from frame " + std::to_string(from));
      fixture::TempDir dir;
      const std::string path = dir.file("memo.dss");
      fixture::Header2 h2;
      h2.byCompressionId = 2;
      const std::vector<fixture::Frame> frames = readtest::frames_of(2, kFrames);
      fixture::write_file(path,
                          fixture::dss_file(fixture::ordinary_headers({}, h2), fixture::data_blocks(frames).bytes));
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error);
      ASSERT_EQ(error, FFD_NOERROR);
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, from * 25, &real), FFD_NOERROR);

      ASSERT_EQ(edittest::slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, slots * 25), FFD_NOERROR);
      EXPECT_EQ(readtest::sound_length(h), from * 25);
      std::vector<fixture::DirEntry> list = fixture::parse_dir_image(fixture::read_file(dir.file("memo.DIR")));
      for (const fixture::DirEntry& e : list) {
        EXPECT_EQ(e.msStartPos % 30, 0u) << e;
        EXPECT_EQ(e.msEndPos % 30, 0u) << e;
        EXPECT_LE(e.msStartPos, e.msEndPos) << e;
      }
      if (from > 0) {
        ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
        EXPECT_TRUE(readtest::read_bytes(h, from * 25, 7 * 25) == fixture::expected_host_data(frames, {{0, from - 1}}));
      }

      ASSERT_EQ(edittest::slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h), FFD_NOERROR);
      EXPECT_EQ(readtest::sound_length(h), kFrames * 25);
      ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
      EXPECT_TRUE(readtest::read_bytes(h, kFrames * 25, 7 * 25) ==
                  fixture::expected_host_data(frames, {{0, kFrames - 1}}));
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

// A directory file whose pieces point behind the data blocks may still match
// the file by its block count. A delete inside such a piece cuts it where
// no block of the table lies; the cut looks for the first part's end only
// among the blocks that the table holds.
TEST(ReviewDelete, CutOfAPieceBehindTheBlocksStaysInTheBlockTable) {
  constexpr uint32_t kBlocks = 64;  // the block table's first allocation, so the table ends where its memory ends
  fixture::TempDir dir;
  fixture::LayoutOptions options;
  for (uint32_t b = 0; b + 1 < kBlocks; ++b) options.breaks.push_back({12 * b + 11, 0});
  const readtest::Dictation d =
      readtest::write_dictation(dir.file("memo.dss"), readtest::frames_of(0, 12 * kBlocks), options);
  ASSERT_EQ(d.blocks, kBlocks);
  const fixture::DirEntry first = fixture::dir_entry_for(d.layout, 0, 12 * (kBlocks - 1) - 1, 24);
  fixture::DirEntry behind;  // 257 frames from block 65 on, one block as the match counts it
  behind.StartBlock = kBlocks + 1;
  behind.EndBlock = kBlocks + 1;
  behind.msEndPos = 256 * 24;
  fixture::write_file(d.dir_path(), fixture::dir_image({first, behind}));

  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(d.path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  const uint32_t frames = 12 * (kBlocks - 1) + 257;
  ASSERT_EQ(readtest::sound_length(h), frames * 42) << "the list is taken over";
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, (frames - 1) * 42, &real), FFD_NOERROR);  // the last frame of that piece
  EXPECT_EQ(edittest::slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 42), FFD_NOERROR);
  const std::vector<fixture::DirEntry> list = fixture::parse_dir_image(fixture::read_file(d.dir_path()));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].EndBlock, kBlocks - 1) << list[1] << ": the table's last block with frames";
  EXPECT_EQ(list[1].EndFrameBlock, 11u) << list[1];
  EXPECT_EQ(readtest::sound_length(h), (frames - 1) * 42);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// An existing dictation (blocks ended early, blocks without frames, a list
// taken over in shuffled order or none) edited at random, some writes and
// deletes meeting a full disk; after every step and after the close the
// sound read back is the model's.
class RandomEdits {
 public:
  explicit RandomEdits(uint32_t seed) : rng_(seed) {
    const uint8_t ids[] = {0, 4, 6};
    id_ = ids[seed % 3];
    const uint32_t n = 20 + rng_() % 80;
    fixture::LayoutOptions options;
    for (uint32_t f = 3 + rng_() % 10; f + 1 < n; f += 3 + rng_() % 20) {
      options.breaks.push_back({f, static_cast<uint32_t>(rng_() % 3)});
    }
    d_ = readtest::write_dictation(dir_.file(id_ == 6 ? "memo.ds2" : "memo.dss"), readtest::frames_of(id_, n), options);
    for (uint32_t i = 0; i < n; ++i) slots_[i] = fixture::host_slot(d_.frames[i]);
    trace_ = "id " + std::to_string(id_) + ", " + std::to_string(n) + " frames";
    if (rng_() % 2 == 0) {
      for (uint32_t f = 0; f < n; ++f) model_.list.push_back({f, edittest::kLive});
    } else {
      take_over_list(n);
    }
  }

  void run(int steps) {
    FFD_ERROR error = 99;
    FFD_HANDLE h = host::open_existing(d_.path, &error);
    ASSERT_EQ(error, FFD_NOERROR) << trace_;
    check(h);
    for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
      step(h);
      check(h);
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR) << trace_;
    // Only where a frame starts in the file's last block: otherwise the first
    // piece that the open makes ends in a block without frames, and what the
    // close copies then is not this test's concern.
    if (d_.layout.back().block + 1 != d_.blocks) return;
    h = host::open_existing(d_.path, &error, FFD_ACCESS_READONLY);
    ASSERT_EQ(error, FFD_NOERROR) << trace_;
    SCOPED_TRACE("after the close");
    model_.pos = 0;
    check(h);
    host::close(h);
  }

 private:
  // Pieces in shuffled order, as few dropped as the match of the block
  // count needs; a deleted record makes up the blocks left over.
  void take_over_list(uint32_t n) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (uint32_t f = 0; f < n;) {
      const uint32_t l = std::min(1 + static_cast<uint32_t>(rng_() % 15), n - f);
      ranges.push_back({f, f + l - 1});
      f += l;
    }
    std::shuffle(ranges.begin(), ranges.end(), rng_);
    std::vector<fixture::DirEntry> entries;
    uint32_t blocks = 0;
    for (const auto& r : ranges) {
      const fixture::DirEntry e = fixture::dir_entry_for(d_.layout, r.first, r.second, d_.ms());
      if (blocks + e.EndBlock - e.StartBlock + 1 > d_.blocks) continue;
      blocks += e.EndBlock - e.StartBlock + 1;
      entries.push_back(e);
      for (uint32_t f = r.first; f <= r.second; ++f) model_.list.push_back({f, edittest::kLive});
      trace_ += " [" + std::to_string(r.first) + "-" + std::to_string(r.second) + "]";
    }
    readtest::write_dir(d_, entries);
    if (blocks < d_.blocks) model_.list.push_back({~0u, edittest::kDeleted});
  }

  bool disk_full_now() {
    if (rng_() % 4 != 0) return false;
    const unsigned nth = 1 + rng_() % 3;
    win32test_fail("WriteFile", nth, ERROR_DISK_FULL);
    trace_ += "!" + std::to_string(nth);
    return true;
  }

  void step(FFD_HANDLE h) {
    const uint32_t slot = d_.slot_size();
    const uint32_t length = model_.length();
    const uint32_t kind = rng_() % 6;
    FFD_ERROR error = FFD_NOERROR;
    bool full = false;
    if (kind <= 1) {
      const uint32_t count = 1 + rng_() % 40;
      const bool overwrite = kind == 1;
      trace_ += (overwrite ? " O" : " W") + std::to_string(count);
      Bytes buffer;
      for (const fixture::Frame& f : fixture::make_frames(id_, count, next_)) {
        const Bytes s = fixture::host_slot(f);
        buffer.insert(buffer.end(), s.begin(), s.end());
      }
      full = disk_full_now();
      error = edittest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(
          h, overwrite ? FFD_METHOD_OVERWRITE : FFD_METHOD_INSERT, static_cast<uint32_t>(buffer.size()), buffer.data());
      if (error == FFD_NOERROR) {
        for (uint32_t j = 0; j < count; ++j) {
          slots_[next_ + j] = Bytes(buffer.begin() + j * slot, buffer.begin() + (j + 1) * slot);
        }
        model_.write(next_, count, overwrite);
      }
      next_ += count;
    } else if (kind <= 3) {
      const uint32_t p = rng_() % (length + 1);
      trace_ += " S" + std::to_string(p);
      uint32_t real = 0;
      error = readtest::seek(h, p * slot, &real);
      model_.pos = p;
    } else if (kind == 4) {
      const uint32_t count = rng_() % 30;
      trace_ += " D" + std::to_string(count);
      full = disk_full_now();
      error = edittest::slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, count * slot);
      if (error == FFD_NOERROR) model_.erase(count);
    } else {
      trace_ += " U";
      error = edittest::slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h);
      if (error == FFD_NOERROR) model_.undo();
      if (error == FFD_NOTHING_TO_UNDO && !model_.undo()) error = FFD_NOERROR;
    }
    if (full) win32test_reset();
    // A write or a delete that meets the full disk fails whole: nothing of
    // it is made (the model was left as it was).
    if (full && (kind <= 1 || kind == 4) && error == FFD_FILE_IO_ERROR) error = FFD_NOERROR;
    EXPECT_EQ(error, FFD_NOERROR) << trace_;
  }

  void check(FFD_HANDLE h) const {
    const uint32_t slot = d_.slot_size();
    Bytes expected;
    for (const edittest::ModelFrame& f : model_.list) {
      if (Model::live(f)) expected.insert(expected.end(), slots_.at(f.number).begin(), slots_.at(f.number).end());
    }
    ASSERT_EQ(readtest::sound_length(h), model_.length() * slot) << trace_;
    const uint32_t pos = readtest::current_pos(h);
    EXPECT_EQ(pos, std::min(model_.pos, model_.length()) * slot) << trace_;
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
    EXPECT_TRUE(readtest::read_bytes(h, model_.length() * slot, 5 * slot) == expected) << trace_;
    ASSERT_EQ(readtest::seek(h, pos, &real), FFD_NOERROR);
  }

  readtest::Rng rng_;
  fixture::TempDir dir_;
  uint8_t id_ = 0;
  readtest::Dictation d_;
  std::map<uint32_t, Bytes> slots_;  // host slot by frame number
  Model model_;
  uint32_t next_ = 100000;  // numbers of new frames
  std::string trace_;
};

TEST(ReviewEdit, RandomEditsOfExistingDictationsAgreeWithTheModel) {
  for (uint32_t seed = 1; seed <= 60 && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    RandomEdits(seed).run(20);
  }
}

}  // namespace
