// Closing and Save As after edits made through the table: whatever the
// writer laid out (parted frames, pieces split inside blocks, overwrites,
// deletes, undos, restored snapshots, enciphered blocks), the copy and the
// closed dictation hold exactly the sound that reading gave just before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

// Fetches an entry of the driver's function table as the pointer type F. Nothing here checks the
// type against the index, so each call must name the pair that belongs together.
template <typename F>
F slot(int index) {
  return host::driver().slot<F>(index);
}

// The whole sound; the position is kept.
Bytes sound_of(FFD_HANDLE h) {
  // Reading moves the position, and the next edit starts from it. Without putting it back, a mere
  // comparison would change where the following write or delete falls.
  const uint32_t pos = readtest::current_pos(h);
  uint32_t real = 0;
  EXPECT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  const Bytes sound = readtest::read_bytes(h, readtest::sound_length(h), 4096);
  EXPECT_EQ(readtest::seek(h, pos, &real), FFD_NOERROR);
  return sound;
}

// Reads a closed file through a handle of its own. A null password means none is set; for a
// protected file it must be given before the first read. A failed open is recorded and gives no
// bytes.
Bytes sound_of_file(const std::string& path, const char* password) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  EXPECT_EQ(error, FFD_NOERROR) << path;
  if (h == 0) return {};
  if (password != nullptr) {
    EXPECT_EQ(slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h, password, FALSE), FFD_NOERROR);
  }
  const Bytes sound = sound_of(h);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  return sound;
}

// The snapshots' folder lives as long as the test, so a snapshot left by any seed is still there
// for the check after that seed's close.
class ReviewClose : public ::testing::Test {
 protected:

  host::TemporaryFolder tmp_;  // the snapshots' folder
};

TEST_F(ReviewClose, EditedDictationsCloseAndCopyToTheSoundTheyPlay) {
  for (int seed = 1; seed <= 90; ++seed) {
    SCOPED_TRACE(seed);
    // All choices follow from the seed, so a failing number repeats the same run. Seed 12, for
    // one, gives a rate of 16000, a .ds2 name and a password set with a true last argument.
    readtest::Rng rng(static_cast<uint32_t>(seed));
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
      ASSERT_EQ(slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h, password, seed % 4 == 0), FFD_NOERROR);
    }

    // Runs on over all writes of a seed, so that new frames continue the numbering and a misplaced
    // or repeated piece shows in the bytes.
    uint32_t next = 0;
    bool stored = false;
    int copies = 0;
    // From 3 to 12 steps.
    const int steps = 3 + static_cast<int>(rng() % 10);
    for (int step = 0; step < steps; ++step) {
      const uint32_t frames = readtest::sound_length(h) / slot_size;
      uint32_t real = 0;
      // Writing has three of the eight cases, so that there is usually sound for the other steps
      // to work on.
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
          const uint32_t count = 1 + rng() % 40;
          Bytes slots;
          for (const fixture::Frame& f : fixture::make_frames(id, count, next)) {
            const Bytes s = fixture::host_slot(f);
            slots.insert(slots.end(), s.begin(), s.end());
          }
          next += count;
          // About one write in three overwrites from the position on; the others insert there.
          const uint32_t method = rng() % 3 == 0 ? FFD_METHOD_OVERWRITE : FFD_METHOD_INSERT;
          ASSERT_EQ(
              slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, method, static_cast<uint32_t>(slots.size()), slots.data()),
              FFD_NOERROR);
          break;
        }
        case 3:
          // The modulus is frames + 1, so the end of the sound can be drawn too, and an empty
          // dictation gives position 0 and no division by zero.
          ASSERT_EQ(readtest::seek(h, (rng() % (frames + 1)) * slot_size, &real), FFD_NOERROR);
          break;
        case 4:
          if (frames > 0) {
            // The length is drawn from the whole sound, not from what follows the position: at
            // slot 45 of 50 it may ask for 50 slots, and the call must still succeed.
            ASSERT_EQ(slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, (1 + rng() % frames) * slot_size), FFD_NOERROR);
          }
          break;
        case 5:
          // The answer is left unchecked, as the step may come when there is nothing to undo.
          // Whatever it did, later comparisons start from the sound as it then reads.
          slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h);
          break;
        case 6:
          // A snapshot of a dictation with sound; restored at a later step.
          if (frames > 0 && !stored) {
            // Only one snapshot is stored for each seed. The flag stays set, so every later draw
            // of this case restores, even when deletes have emptied the dictation.
            ASSERT_EQ(slot<PFN_FFDStoreActualFileStatus>(FFD_SLOT_STORE_ACTUAL_FILE_STATUS)(h), FFD_NOERROR);
            stored = true;
          } else if (stored) {
            ASSERT_EQ(slot<PFN_FFDRestoreFileStatus>(FFD_SLOT_RESTORE_FILE_STATUS)(h), FFD_NOERROR);
          }
          break;
        case 7: {
          // Taken before Save As, to be held against both the copy and the dictation that stays
          // open for further edits.
          const Bytes sound = sound_of(h);
          const std::string copy = dir.file("copy" + std::to_string(copies++) + ".dss");
          ASSERT_EQ(slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h, copy.c_str()), FFD_NOERROR);
          EXPECT_TRUE(sound_of(h) == sound) << "the dictation changed with Save As";
          EXPECT_TRUE(sound_of_file(copy, password) == sound) << "the copy differs from the sound";
          break;
        }
      }
    }

    // The last reading through the open handle is the measure for the file; after the close the
    // edits can be seen only in what was written.
    const Bytes sound = sound_of(h);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(path, password) == sound) << "the closed dictation differs from the sound";
    // No .DIR, recovery file or snapshot stays behind.
    EXPECT_EQ(compact::folder(dir.path()).size(), static_cast<size_t>(1 + copies));
    for (const std::string& name : compact::folder(tmp_.path())) {
      EXPECT_EQ(name.find(".csf"), std::string::npos) << name;
    }
    // A failed EXPECT lets the loop go on, so this stops at the first failing seed and keeps its
    // report from being buried by later ones.
    if (HasFailure()) return;
  }
}

// The first piece of a fresh list ends in the file's last block, frame 0
// there when that block holds only the rest of a parted frame; a list taken
// over may end a piece past its block's frames too. The reader stops at the
// block's last frame, and the copy must count no frame more in that block.
TEST_F(ReviewClose, APieceEndingPastTheFramesOfItsBlockCopiesNoFrameMore) {
  {
    SCOPED_TRACE("a fresh list over a dictation whose last frame runs into a block of its own");
    fixture::TempDir dir;
    const readtest::Dictation d = readtest::write_dictation(dir.file("memo.dss"), readtest::frames_of(0, 13));
    // The case depends on this layout: all 13 frames begin in block 0 and the last one runs over,
    // so a fresh list ends at frame 0 of a block in which no frame begins.
    ASSERT_EQ(d.blocks, 2u);
    ASSERT_EQ(d.layout.back().block, 0u) << "block 1 holds only the rest of frame 12";
    const Bytes whole = fixture::expected_host_data(d.frames, {{0, 12}});
    FFD_ERROR error = 99;
    FFD_HANDLE h = host::open_existing(d.path, &error, FFD_ACCESS_READONLY);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_EQ(slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h, dir.file("copy.dss").c_str()), FFD_NOERROR);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(dir.file("copy.dss"), nullptr) == whole) << "the copy";

    h = host::open_existing(d.path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    // The position stands at the start after an open, so frames 0 and 1 go and the close has to
    // rebuild the file with the same overrunning last frame.
    ASSERT_EQ(slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 2 * d.slot_size()), FFD_NOERROR);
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
    // Walks from the first frame of block 3 to its last one. The 120 frames reach well beyond that
    // block, so the look at the next entry stays inside the layout.
    uint32_t last_of_3 = d.frame(3, 0);
    while (d.layout[last_of_3 + 1].block == 3) ++last_of_3;
    // Frame 12 begins in block 0, where the entry made here would end. Its end is moved to block
    // 1, which holds only the rest of that frame, and the piece must still play 5 to 12.
    fixture::DirEntry into_rest = fixture::dir_entry_for(d.layout, 5, 12, d.ms());
    into_rest.EndBlock = 1;
    into_rest.EndFrameBlock = 0;
    fixture::DirEntry past_count = fixture::dir_entry_for(d.layout, d.frame(3, 2), last_of_3, d.ms());
    // An index beyond the frames of block 3; the piece must end with the block's last frame.
    past_count.EndFrameBlock = 30;
    // The piece from block 3 is listed first, so the sound follows the order of the list and not
    // that of the file.
    readtest::write_dir(d, {past_count, into_rest});
    const Bytes sound = fixture::expected_host_data(d.frames, {{d.frame(3, 2), last_of_3}, {5, 12}});

    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(d.path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    // An ASSERT, because the copy and the closed file are measured against this sound.
    ASSERT_TRUE(sound_of(h) == sound) << "the reader plays each piece up to its block's last frame";
    ASSERT_EQ(slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h, dir.file("copy.dss").c_str()), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(dir.file("copy.dss"), nullptr) == sound) << "the copy";
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(sound_of_file(d.path, nullptr) == sound) << "the closed dictation";
  }
}

}  // namespace
