// Inserts, overwrites, deletes and undos through the table on a new
// dictation, each step checked against the model of the piece list: the
// sound read back, length and position, the blocks on disk and the .DIR file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_support.h"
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
    FFD_ERROR error = FFD_NOERROR;
    switch (op.kind) {
      case 'W':
        error = editor.write(op.n);
        break;
      case 'O':
        error = editor.write(op.n, FFD_METHOD_OVERWRITE);
        break;
      case 'S':
        error = editor.seek(op.n);
        break;
      case 'D':
        error = editor.erase(op.n);
        break;
      case 'U':
        error = editor.undo();
        break;
    }
    ASSERT_EQ(error, op.expect) << step;
    editor.verify(step);
    if (HasFailure()) return;
  }
  if (script.records >= 0) {
    EXPECT_EQ(editor.dir_entries().size(), static_cast<size_t>(script.records));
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
  EXPECT_EQ(edittest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(editor.handle(), FFD_METHOD_INSERT,
                                                                  editor.slot_size() - 1, buffer.data()),
            FFD_GRANULARITY_ERROR);
  EXPECT_EQ(edittest::slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(editor.handle(), editor.slot_size() - 1),
            FFD_GRANULARITY_ERROR);
  EXPECT_TRUE(
      log.has_error(FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR (ffdLength % m_ffdSampinfo.wBlockAlign) != 0"));
  // A write of nothing changes nothing and sends no message.
  EXPECT_EQ(edittest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(editor.handle(), FFD_METHOD_INSERT, 0, nullptr),
            FFD_NOERROR);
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
  EXPECT_EQ(edittest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, FFD_METHOD_INSERT, 42 * 3, slots.data()),
            FFD_ERROR_READ_ONLY);
  EXPECT_EQ(edittest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, FFD_METHOD_OVERWRITE, 42 * 3, slots.data()),
            FFD_ERROR_READ_ONLY);
  EXPECT_EQ(edittest::slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 42), FFD_ERROR_READ_ONLY);
  EXPECT_EQ(edittest::slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h), FFD_ERROR_READ_ONLY);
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
  EXPECT_EQ(edittest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h, FFD_METHOD_INSERT, 42 * 3, slots.data()),
            FFD_ERROR_WRONG_PASSWORD);
  EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD"));
  EXPECT_TRUE(fixture::read_file(path) == before) << "nothing written";
  // The list of an encrypted file can be edited without the password.
  EXPECT_EQ(edittest::slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h, 42 * 5), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), 35u * 42);
  EXPECT_EQ(edittest::slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h), FFD_NOERROR);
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
  EXPECT_EQ(edittest::slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(editor.handle()), FFD_NOT_UNDOABLE);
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
