// Inserts, overwrites, deletes and undos through the table on a new
// dictation, each step checked against the model of the piece list: the
// sound read back, length and position, the blocks on disk and the .DIR file.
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

using edittest::Editor;
using fixture::Bytes;

// W n: insert n new frames; O n: overwrite with n new frames; S f: seek to
// frame f; D n: delete n frames; U: undo.
struct Op {
  char kind;
  uint32_t n = 0;
  FFD_ERROR expect = FFD_NOERROR;
};

struct Script {
  const char* name;
  std::vector<Op> ops;
  int records = -1;  // records of the final list, when that is the point
};

std::ostream& operator<<(std::ostream& out, const Script& s) { return out << s.name; }

const Script kScripts[] = {
    {"TwoWritesInARowMakeOneRecord", {{'W', 13}, {'W', 5}}, 1},
    {"WritesAfterASeekToTheEndExtendTheRecord", {{'W', 20}, {'S', 10}, {'S', 20}, {'W', 5}}, 1},
    {"InsertAtTheStart", {{'W', 20}, {'S', 0}, {'W', 5}}, 2},
    {"InsertInTheMiddleLeavesThreeRecords", {{'W', 20}, {'S', 7}, {'W', 5}}, 3},
    {"InsertAtAPieceBorder", {{'W', 10}, {'S', 5}, {'W', 5}, {'S', 5}, {'W', 3}}, 4},
    {"InsertAtTheEndBehindAnOlderPiece", {{'W', 10}, {'S', 0}, {'W', 10}, {'S', 20}, {'W', 3}}, 3},
    // The new frames follow those of the first piece in the file: that piece grows.
    {"InsertBehindTheLatestPieceExtendsIt", {{'W', 10}, {'S', 0}, {'W', 5}, {'W', 3}}, 2},
    {"OverwriteInsideOnePiece", {{'W', 20}, {'S', 5}, {'O', 4}}, 4},
    {"OverwriteAcrossPieces", {{'W', 10}, {'S', 0}, {'W', 10}, {'S', 7}, {'O', 6}}},
    {"OverwritePastTheEnd", {{'W', 10}, {'S', 7}, {'O', 6}}},
    {"OverwriteAtTheEndDeletesNothing", {{'W', 10}, {'O', 4}}, 1},
    {"OverwriteFromTheStart", {{'W', 30}, {'S', 0}, {'O', 30}}, 2},
    {"DeleteInsideOnePieceLeavesThreeRecords", {{'W', 20}, {'S', 5}, {'D', 4}}, 3},
    {"DeleteAcrossPieces", {{'W', 10}, {'S', 0}, {'W', 10}, {'S', 7}, {'D', 6}}},
    {"DeleteOnBordersSplitsNothing", {{'W', 10}, {'S', 0}, {'W', 10}, {'S', 10}, {'D', 10}}, 2},
    {"DeletePastTheEndStopsThere", {{'W', 20}, {'S', 15}, {'D', 10}}, 2},
    {"DeleteEverythingThenWrite", {{'W', 20}, {'S', 0}, {'D', 20}, {'W', 3}}, 2},
    {"DeleteOfNothingKeepsTheUndoWindow", {{'W', 20}, {'S', 3}, {'D', 2}, {'S', 18}, {'D', 4}, {'D', 0}, {'U'}}},
    {"UndoBringsBackOnlyTheLastDelete",
     {{'W', 20}, {'S', 2}, {'D', 3}, {'S', 8}, {'D', 2}, {'U'}, {'U', 0, FFD_NOTHING_TO_UNDO}}},
    {"UndoAfterAnOverwriteElsewhere", {{'W', 20}, {'S', 2}, {'D', 3}, {'S', 10}, {'O', 2}, {'U'}}},
    {"UndoAfterAWriteAtTheDeletePosition", {{'W', 20}, {'S', 5}, {'D', 3}, {'W', 2}, {'U'}}},
    {"UndoWithoutDelete", {{'W', 5}, {'U', 0, FFD_NOTHING_TO_UNDO}}},
    {"LongWriteWithPartedFramesEditedInside", {{'W', 120}, {'S', 13}, {'D', 40}, {'S', 25}, {'O', 30}, {'U'}}},
};

// One step of a script on the editor: its answer.
FFD_ERROR apply(Editor& editor, const Op& op) {
  switch (op.kind) {
    case 'W':
      return editor.write(op.n);
    case 'O':
      return editor.write(op.n, FFD_METHOD_OVERWRITE);
    case 'S':
      return editor.seek(op.n);
    case 'D':
      return editor.erase(op.n);
    case 'U':
      return editor.undo();
  }
  return FFD_NOERROR;
}

class HostEditScript : public ::testing::TestWithParam<Script> {
 protected:
  fixture::TempDir dir_;
};

TEST_P(HostEditScript, AgreesWithTheModelAfterEveryStep) {
  const Script& script = GetParam();
  Editor editor(dir_.file("memo.dss"));
  for (size_t i = 0; i < script.ops.size(); ++i) {
    const Op& op = script.ops[i];
    const std::string step = "step " + std::to_string(i) + " " + op.kind + std::to_string(op.n);
    ASSERT_EQ(apply(editor, op), op.expect) << step;
    editor.verify(step);
    if (HasFailure()) return;
  }
  if (script.records >= 0) {
    EXPECT_EQ(editor.dir_entries().size(), static_cast<size_t>(script.records));
  }
}

// A dictation whose host ends without the close (a crash, a power cut)
// leaves its .DIR behind with the list of the last answered edit. The next
// open for writing takes it over: after every step the sound, the length
// and the undo window are what the host had.
TEST_P(HostEditScript, AListLeftBehindAfterEveryStepIsTakenOverWhole) {
  const Script& script = GetParam();
  Editor editor(dir_.file("memo.dss"));
  const std::string twin = dir_.file("twin.dss");
  const std::string twin_dir = dir_.file("twin.DIR");
  for (size_t i = 0; i < script.ops.size(); ++i) {
    const Op& op = script.ops[i];
    const std::string step = "step " + std::to_string(i) + " " + op.kind + std::to_string(op.n);
    ASSERT_EQ(apply(editor, op), op.expect) << step;
    // What the crash leaves: the dictation and its .DIR as they are now.
    fixture::write_file(twin, fixture::read_file(editor.path()));
    fixture::write_file(twin_dir, fixture::read_file(editor.dir_path()));
    const Bytes expected = editor.expected_sound();
    FFD_ERROR open_error = 99;
    FFD_HANDLE h = host::open_existing(twin, &open_error);
    ASSERT_NE(h, 0u) << step;
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR) << step;
    EXPECT_EQ(readtest::sound_length(h), expected.size()) << step;
    EXPECT_EQ(readtest::read_bytes(h, static_cast<uint32_t>(expected.size()), 65536), expected) << step;
    edittest::Model undone = editor.model();
    if (undone.undo()) {
      EXPECT_EQ(host::on(h).undo_last(), FFD_NOERROR) << step;
      EXPECT_EQ(readtest::sound_length(h), undone.length() * editor.slot_size()) << step;
    } else {
      EXPECT_EQ(host::on(h).undo_last(), FFD_NOTHING_TO_UNDO) << step;
    }
    ASSERT_EQ(host::close(h), FFD_NOERROR) << step;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, HostEditScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& param_info) {
                           return std::string(param_info.param.name);
                         });

class HostEdit : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

TEST_F(HostEdit, EveryRateStoresItsFramesAndEdits) {
  for (uint32_t rate : {8000u, 12000u, 16000u}) {
    SCOPED_TRACE(rate);
    fixture::TempDir dir;
    Editor editor(dir.file(rate == 16000 ? "memo.ds2" : "memo.dss"), rate);
    ASSERT_EQ(editor.write(30), FFD_NOERROR);
    ASSERT_EQ(editor.seek(11), FFD_NOERROR);
    ASSERT_EQ(editor.write(7, FFD_METHOD_OVERWRITE), FFD_NOERROR);
    ASSERT_EQ(editor.erase(5), FFD_NOERROR);
    ASSERT_EQ(editor.undo(), FFD_NOERROR);
    editor.verify();
  }
}

TEST_F(HostEdit, RefusesSizesThatAreNotWholeSlots) {
  Editor editor(dir_.file("memo.dss"));
  ASSERT_EQ(editor.write(10), FFD_NOERROR);
  ASSERT_EQ(editor.seek(2), FFD_NOERROR);
  Bytes buffer = editor.slots_of_next(1);
  host::LogCapture log;
  EXPECT_EQ(host::on(editor.handle()).write_data(FFD_METHOD_INSERT, editor.slot_size() - 1, buffer.data()),
            FFD_GRANULARITY_ERROR);
  EXPECT_EQ(host::on(editor.handle()).delete_data(editor.slot_size() - 1), FFD_GRANULARITY_ERROR);
  EXPECT_TRUE(
      log.has_error(FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR (ffdLength % m_ffdSampinfo.wBlockAlign) != 0"));
  // A write of nothing changes nothing and sends no message.
  EXPECT_EQ(host::on(editor.handle()).write_data(FFD_METHOD_INSERT, 0, nullptr), FFD_NOERROR);
  editor.verify();
}

TEST_F(HostEdit, ReadOnlyDictationRefusesEveryEdit) {
  const std::string path = dir_.file("memo.dss");
  fixture::write_dictation(path, fixture::ordinary_headers(), 0, 40);
  const Bytes before = fixture::read_file(path);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  ASSERT_EQ(error, FFD_NOERROR);
  Bytes slots(42 * 3, 0);
  host::LogCapture log;
  EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, 42 * 3, slots.data()), FFD_ERROR_READ_ONLY);
  EXPECT_EQ(host::on(h).write_data(FFD_METHOD_OVERWRITE, 42 * 3, slots.data()), FFD_ERROR_READ_ONLY);
  EXPECT_EQ(host::on(h).delete_data(42), FFD_ERROR_READ_ONLY);
  EXPECT_EQ(host::on(h).undo_last(), FFD_ERROR_READ_ONLY);
  EXPECT_TRUE(log.has_error(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY WriteData CZundss::FFDWriteData()"));
  EXPECT_TRUE(log.has_error(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY FFDDeleteData()"));
  EXPECT_TRUE(log.has_error(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY UndoLast"));
  EXPECT_EQ(readtest::sound_length(h), 40u * 42);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_TRUE(fixture::read_file(path) == before);
}

TEST_F(HostEdit, EncryptedWithoutPasswordRefusesWritesButDeletes) {
  const std::string path = dir_.file("memo.dss");
  fixture::Header1 h1;
  h1.selfidentifier = "enc";
  h1.EncryptionInfo[0] = 1;  // AES-128
  h1.EncryptionInfo[1] = 0;
  fixture::write_dictation(path, fixture::ordinary_headers(h1), 0, 40);
  const Bytes before = fixture::read_file(path);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  Bytes slots(42 * 3, 0);
  host::LogCapture log;
  EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, 42 * 3, slots.data()), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD"));
  EXPECT_TRUE(fixture::read_file(path) == before) << "nothing written";
  // The list of an encrypted file can be edited without the password.
  EXPECT_EQ(host::on(h).delete_data(42 * 5), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), 35u * 42);
  EXPECT_EQ(host::on(h).undo_last(), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), 40u * 42);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// An undo that cannot be stored is not made: the answer, the list, the
// length and the .DIR file agree, and a later undo succeeds.
TEST_F(HostEdit, UndoWhoseFlushFailsIsNotMade) {
  Editor editor(dir_.file("memo.dss"));
  ASSERT_EQ(editor.write(20), FFD_NOERROR);
  ASSERT_EQ(editor.seek(4), FFD_NOERROR);
  ASSERT_EQ(editor.erase(6), FFD_NOERROR);
  const Bytes dir_before = fixture::read_file(editor.dir_path());
  win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
  host::LogCapture log;
  EXPECT_EQ(host::on(editor.handle()).undo_last(), FFD_NOT_UNDOABLE);
  EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by flush_dir_file()"));
  EXPECT_TRUE(log.has_error(FFD_NOT_UNDOABLE, "return FFD_NOT_UNDOABLE"));
  EXPECT_TRUE(fixture::read_file(editor.dir_path()) == dir_before);
  editor.verify("after the failed undo");
  ASSERT_EQ(editor.undo(), FFD_NOERROR);
  editor.verify("after the undo");
}

// A delete whose flush fails is not made: the host is told
// FFD_FILE_IO_ERROR, the list, the undo window and the length stay, and the
// next edit stores only what it did itself.
TEST_F(HostEdit, DeleteWhoseFlushFailsIsNotMade) {
  Editor editor(dir_.file("memo.dss"));
  ASSERT_EQ(editor.write(20), FFD_NOERROR);
  ASSERT_EQ(editor.seek(2), FFD_NOERROR);
  ASSERT_EQ(editor.erase(3), FFD_NOERROR);  // the undo window the failed delete must keep
  ASSERT_EQ(editor.seek(8), FFD_NOERROR);
  const Bytes dir_before = fixture::read_file(editor.dir_path());
  win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
  host::LogCapture log;
  ASSERT_EQ(editor.erase(6), FFD_FILE_IO_ERROR);
  EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by flush_dir_file()"));
  EXPECT_TRUE(fixture::read_file(editor.dir_path()) == dir_before);
  editor.verify("after the failed delete");
  ASSERT_EQ(editor.write(2), FFD_NOERROR);
  editor.verify("after the next write");
  ASSERT_EQ(editor.undo(), FFD_NOERROR);
  editor.verify("after the undo");
}

// A .DIR that cannot be opened again after a flush holds that edit; the
// next flush opens it again first, and an edit whose flush cannot is not
// made and fails loudly.
TEST_F(HostEdit, AFailedReopenOfTheDirectoryFileIsTriedAgainAtTheNextFlush) {
  Editor editor(dir_.file("memo.dss"));
  ASSERT_EQ(editor.write(20), FFD_NOERROR);
  ASSERT_EQ(editor.seek(4), FFD_NOERROR);
  win32test_fail("CreateFileA", 1, ERROR_SHARING_VIOLATION);  // the open after the write
  win32test_fail("CreateFileA", 2, ERROR_SHARING_VIOLATION);  // and the next flush's
  ASSERT_EQ(editor.erase(2), FFD_NOERROR);
  editor.verify("after the delete whose reopen failed");
  const Bytes dir_stored = fixture::read_file(editor.dir_path());
  host::LogCapture log;
  ASSERT_EQ(editor.erase(3), FFD_FILE_IO_ERROR);
  EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by flush_dir_file()"));
  EXPECT_TRUE(fixture::read_file(editor.dir_path()) == dir_stored);
  editor.verify("after the delete whose flush could not open the file");
  ASSERT_EQ(editor.erase(3), FFD_NOERROR);
  editor.verify("after the next delete");
  ASSERT_EQ(editor.write(2), FFD_NOERROR);
  editor.verify("after the write");
}

}  // namespace

// Edits checked beyond the scripted cases: deletes longer than milliseconds
// can count, and random runs of inserts, overwrites, seeks, deletes and
// undos against the model of the piece list.
namespace {

using edittest::Model;
using fixture::Bytes;

// Slots of 25 bytes carry 30 ms frames, so a long enough byte count gives
// more milliseconds than 32 bits hold. Such a delete reaches past any sound:
// it runs to the end in whole frames, and the undo brings it all back.
TEST(HostDelete, LengthBeyondTheMillisecondRangeDeletesToTheEnd) {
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

      ASSERT_EQ(host::on(h).delete_data(slots * 25), FFD_NOERROR);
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

      ASSERT_EQ(host::on(h).undo_last(), FFD_NOERROR);
      EXPECT_EQ(readtest::sound_length(h), kFrames * 25);
      ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
      EXPECT_TRUE(readtest::read_bytes(h, kFrames * 25, 7 * 25) ==
                  fixture::expected_host_data(frames, {{0, kFrames - 1}}));
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

// A directory file whose pieces point behind the data blocks may still match
// the file by its block count. It is not taken over: the list is reset, and
// a delete then cuts the file's own sound.
TEST(HostDelete, APieceBehindTheBlocksIsNotTakenOver) {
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
  const uint32_t frames = 12 * kBlocks;
  ASSERT_EQ(readtest::sound_length(h), frames * 42) << "the list is reset";
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, (frames - 1) * 42, &real), FFD_NOERROR);  // the file's last frame
  EXPECT_EQ(host::on(h).delete_data(42), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), (frames - 1) * 42);
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_TRUE(readtest::read_bytes(h, (frames - 1) * 42, 42 * 12) ==
              fixture::expected_host_data(d.frames, {{0, frames - 2}}));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// An existing dictation (blocks ended early, blocks without frames, a list
// taken over in shuffled order or none) edited at random, some writes and
// deletes meeting a full disk; after every step and after the close the
// sound read back is the model's.
class RandomEdits {
 public:
  explicit RandomEdits(uint32_t seed) : rng_(seed), cut_rng_(seed + 1) {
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
      list_taken_over_ = true;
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
      check_take_over();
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
    // The first WriteFile of a write carries all its new blocks (up to 40
    // frames, 4 blocks): half the time it is cut short anywhere in them.
    if (nth == 1 && cut_rng_() % 2 == 0) {
      const DWORD bytes = static_cast<DWORD>(cut_rng_() % (4 * 512 + 1));
      win32test_short_write(nth, bytes, ERROR_DISK_FULL);
      trace_ += "!1@" + std::to_string(bytes);
      return true;
    }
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
      Bytes buffer = fixture::host_slots(fixture::make_frames(id_, count, next_));
      full = disk_full_now();
      error = host::on(h).write_data(overwrite ? FFD_METHOD_OVERWRITE : FFD_METHOD_INSERT,
                                     static_cast<uint32_t>(buffer.size()), buffer.data());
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
      error = host::on(h).delete_data(count * slot);
      if (error == FFD_NOERROR) model_.erase(count);
    } else {
      trace_ += " U";
      error = host::on(h).undo_last();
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

  // What a crash after the step leaves, a copy of the dictation and its
  // .DIR, is taken over by the next open with the sound the host has. Only
  // for a list the driver made: one taken over from the test's records may
  // leave frames of the file in no record, which the matching cannot tell
  // from frames written after the last flush.
  void check_take_over() {
    if (list_taken_over_) return;
    const std::string twin = dir_.file("twin" + d_.path.substr(d_.path.rfind('.')));
    fixture::write_file(twin, fixture::read_file(d_.path));
    if (fixture::file_size(d_.dir_path()) >= 0) {
      fixture::write_file(dir_.file("twin.DIR"), fixture::read_file(d_.dir_path()));
    }
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(twin, &error);
    ASSERT_EQ(error, FFD_NOERROR) << trace_;
    SCOPED_TRACE("taken over after a crash");
    const uint32_t pos = model_.pos;
    model_.pos = 0;
    check(h);
    model_.pos = pos;
    host::close(h);
  }

  readtest::Rng rng_;
  readtest::Rng cut_rng_;  // apart from rng_, so that the edits drawn stay those of before
  fixture::TempDir dir_;
  uint8_t id_ = 0;
  readtest::Dictation d_;
  std::map<uint32_t, Bytes> slots_;  // host slot by frame number
  Model model_;
  uint32_t next_ = 100000;  // numbers of new frames
  std::string trace_;
  bool list_taken_over_ = false;
};

TEST(HostEditRandom, EditsOfExistingDictationsAgreeWithTheModel) {
  for (uint32_t seed = 1; seed <= 60 && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    RandomEdits(seed).run(20);
  }
}

}  // namespace
