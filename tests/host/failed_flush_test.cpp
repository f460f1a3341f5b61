// An edit whose directory-file flush fails is taken back, in the list and
// in the directory file: the next open after a close that fails (or after
// a crash) finds the list the host was told of, not the edit it was told
// did not happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compacted_copy.h"
#include "edit_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

class HostFailedFlush : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

TEST_F(HostFailedFlush, TheDirectoryFileKeepsTheListOfBeforeTheEdit) {
  enum class Edit { kDelete, kUndo, kInsert, kRestore };
  enum class Fault { kCloseFails, kWriteCutShort };
  const struct {
    const char* what;
    Edit edit;
    Fault fault;
    FFD_ERROR result;
  } rows[] = {
      {"delete, the .DIR cannot be closed", Edit::kDelete, Fault::kCloseFails, FFD_FILE_IO_ERROR},
      {"delete, the .DIR write cut short", Edit::kDelete, Fault::kWriteCutShort, FFD_FILE_IO_ERROR},
      {"undo, the .DIR cannot be closed", Edit::kUndo, Fault::kCloseFails, FFD_NOT_UNDOABLE},
      {"undo, the .DIR write cut short", Edit::kUndo, Fault::kWriteCutShort, FFD_NOT_UNDOABLE},
      {"insert, the .DIR cannot be closed", Edit::kInsert, Fault::kCloseFails, FFD_FILE_IO_ERROR},
      {"restore, the .DIR cannot be closed", Edit::kRestore, Fault::kCloseFails, FFD_FILE_IO_ERROR},
      {"restore, the .DIR write cut short", Edit::kRestore, Fault::kWriteCutShort, FFD_FILE_IO_ERROR},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir_.file("memo" + std::to_string(n++) + ".dss");
    Bytes sound;
    {
      edittest::Editor e(path);
      const host::Handle h = host::on(e.handle());
      // Two pieces out of file order, sharing no block: the close rebuilds,
      // and the next open takes the list over as long as no record was cut.
      ASSERT_EQ(e.write(24), FFD_NOERROR);
      ASSERT_EQ(e.seek(0), FFD_NOERROR);
      ASSERT_EQ(e.write(12), FFD_NOERROR);
      ASSERT_EQ(e.seek(0), FFD_NOERROR);
      if (row.edit == Edit::kRestore) {
        ASSERT_EQ(h.store_actual_file_status(), FFD_NOERROR);
      }
      // A delete of the first piece whole cuts no record.
      if (row.edit == Edit::kUndo || row.edit == Edit::kRestore) {
        ASSERT_EQ(e.erase(12), FFD_NOERROR);
      }
      sound = e.expected_sound();

      if (row.fault == Fault::kCloseFails) win32test_fail("CloseHandle", 1, ERROR_IO_DEVICE);
      if (row.fault == Fault::kWriteCutShort) win32test_short_write(1, 1000, ERROR_DISK_FULL);
      switch (row.edit) {
        case Edit::kDelete:
          EXPECT_EQ(e.erase(6), row.result);
          break;
        case Edit::kUndo:
          EXPECT_EQ(e.undo(), row.result);
          break;
        case Edit::kInsert:
          EXPECT_EQ(e.write(7), row.result);
          break;
        case Edit::kRestore:
          EXPECT_EQ(h.restore_file_status(), row.result);
          break;
      }
      win32test_reset();
      uint32_t real = 1;
      ASSERT_EQ(readtest::seek(e.handle(), 0, &real), FFD_NOERROR);
      EXPECT_TRUE(readtest::read_bytes(e.handle(), readtest::sound_length(e.handle()), 4096) == sound)
          << "the list of before the edit";

      // The close cannot rebuild: the dictation and its .DIR stay.
      win32test_fail("UuidCreate", 1, ERROR_OUTOFMEMORY);
      EXPECT_EQ(h.close(), FFD_FILE_IO_ERROR);
      win32test_reset();
    }
    FFD_ERROR error = 99;
    const FFD_HANDLE again = host::open_existing(path, &error);
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(readtest::read_bytes(again, readtest::sound_length(again), 4096) == sound)
        << "the next open plays the list the host was told of";
    EXPECT_EQ(host::close(again), FFD_NOERROR);
  }
}

}  // namespace
