// A create that fails or is killed removes what it made, so that the next
// create of the name is not blocked by a file that never opens; a Save As
// that fails removes its partial copy; a restore that finds no memory
// leaves the list as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "compacted_copy.h"
#include "crash_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using readtest::Dictation;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class HostFailedCreate : public ::testing::Test {
 protected:
  std::string dss() const { return temp_.file("memo.dss"); }
  host::TemporaryFolder temp_;
};

TEST_F(HostFailedCreate, AFailedCreateLeavesNothingBehind) {
  const struct {
    const char* what;
    const char* function;
    unsigned nth;
    DWORD bytes;  // a short write of that many bytes; 0: the call fails
    uint32_t rate;
    FFD_ERROR result;
  } rows[] = {
      {"header 1 not written", "WriteFile", 1, 0, 12000, FFD_FILE_IO_ERROR},
      {"header 1 cut short", "WriteFile", 1, 200, 12000, FFD_FILE_IO_ERROR},
      {"header 2 not written", "WriteFile", 2, 0, 12000, FFD_FILE_IO_ERROR},
      {"header 3 cut short", "WriteFile", 3, 511, 12000, FFD_FILE_IO_ERROR},
      {"the .DIR cannot be made", "CreateFileA", 2, 0, 12000, FFD_FILE_IO_ERROR},
      {"no memory for a buffer", "HeapAlloc", 1, 0, 12000, FFD_ERROR_OUTOFMEMORY},
      {"16 kHz needs the DS2 name", nullptr, 0, 0, 16000, FFD_INVALID_FORMAT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    win32test_reset();
    if (row.function != nullptr && row.bytes > 0) {
      win32test_short_write(row.nth, row.bytes, ERROR_DISK_FULL);
    } else if (row.function != nullptr) {
      win32test_fail(row.function, row.nth, ERROR_DISK_FULL);
    }
    FFD_ERROR error = 99;
    EXPECT_EQ(host::create_new(dss(), &error, row.rate), 0u);
    EXPECT_EQ(error, row.result);
    win32test_reset();
    EXPECT_TRUE(compact::folder(temp_.path()).empty()) << "nothing left";
    // The name is free for the next create.
    const FFD_HANDLE h = host::create_new(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    ASSERT_EQ(std::remove(dss().c_str()), 0);
  }
}

// Killed at each disk-changing call of a create and its close: the next
// create of the name succeeds, or the name holds a dictation that opens.
TEST_F(HostFailedCreate, AKilledCreateNeverBlocksTheNextOne) {
  unsigned blocked = 0;
  crash::every_crash_point([&] { compact::empty_folder(temp_.path()); },
                           [&] {
                             FFD_ERROR error = 99;
                             const FFD_HANDLE h = host::create_new(dss(), &error);
                             if (error != FFD_NOERROR) return false;
                             return host::close(h) == FFD_NOERROR;
                           },
                           [&](const crash::Run&) {
                             FFD_ERROR error = 99;
                             FFD_HANDLE h = host::create_new(dss(), &error);
                             if (error == FFD_FILE_ALREADY_EXISTS) {
                               ++blocked;
                               h = host::open_existing(dss(), &error);
                               ASSERT_EQ(error, FFD_NOERROR) << "a name that blocks a create holds a dictation";
                               EXPECT_EQ(readtest::sound_length(h), 0u);
                             }
                             ASSERT_EQ(error, FFD_NOERROR);
                             EXPECT_EQ(host::close(h), FFD_NOERROR);
                             EXPECT_EQ(compact::folder(temp_.path()), std::vector<std::string>{"memo.dss"});
                           });
  EXPECT_GT(blocked, 0u) << "crashes after the header blocks leave a whole, empty dictation";
}

TEST_F(HostFailedCreate, AFailedSaveAsRemovesItsPartialCopy) {
  const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
  const uint32_t half = d.frame(5, 0);
  const std::vector<fixture::DirEntry> list = {fixture::dir_entry_for(d.layout, half, 119, d.ms()),
                                               fixture::dir_entry_for(d.layout, 0, half - 1, d.ms())};
  readtest::write_dir(d, list);
  const Bytes sound = fixture::expected_host_data(d.frames, d.layout, list);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  const std::string copy = temp_.file("copy.dss");
  const struct {
    const char* what;
    const char* function;
    unsigned nth;
    DWORD bytes;
    FFD_ERROR result;
  } rows[] = {
      // Untraced, the copy gathers its blocks and writes them in one run.
      {"the header blocks", "WriteFile", 1, 0, FFD_FILE_IO_ERROR},
      {"the pieces' blocks", "WriteFile", 2, 0, FFD_FILE_IO_ERROR},
      {"the pieces' blocks, cut short", "WriteFile", 2, 100, FFD_FILE_IO_ERROR},
      {"the pieces' blocks, cut short after a block", "WriteFile", 2, 1000, FFD_FILE_IO_ERROR},
      {"a read of the dictation", "ReadFile", 2, 0, FFD_FILE_IO_ERROR},
      {"a buffer of the copy", "HeapAlloc", 1, 0, FFD_ERROR_OUTOFMEMORY},
      {"the buffer of the gathered run", "HeapAlloc", 2, 0, FFD_ERROR_OUTOFMEMORY},
      {"the close of the copy", "CloseHandle", 2, 0, FFD_FILE_IO_ERROR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    win32test_reset();
    if (row.bytes > 0) {
      win32test_short_write(row.nth, row.bytes, ERROR_DISK_FULL);
    } else {
      win32test_fail(row.function, row.nth, ERROR_DISK_FULL);
    }
    EXPECT_EQ(host::on(h).save_as(copy.c_str()), row.result);
    win32test_reset();
    EXPECT_FALSE(exists(copy)) << "no partial copy";
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
    EXPECT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 4096) == sound) << "the dictation as it was";
  }
  ASSERT_EQ(host::on(h).save_as(copy.c_str()), FFD_NOERROR);
  EXPECT_EQ(win32test_calls("WriteFile"), 2u) << "the rows above failed each of the copy's writes";
  EXPECT_TRUE(compact::read_sound(copy) == sound);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// Out of memory is a truthful answer of the restore, as of every operation
// (the entry layer gives it for a failed allocation anywhere); kept, and
// the list is as it was.
TEST_F(HostFailedCreate, ARestoreWithoutMemoryAnswersSoAndKeepsTheList) {
  const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 60));
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error);
  ASSERT_EQ(error, FFD_NOERROR);
  ASSERT_EQ(host::on(h).store_actual_file_status(), FFD_NOERROR);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 10 * d.slot_size(), &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).delete_data(20 * d.slot_size()), FFD_NOERROR);
  const Bytes cut = fixture::expected_host_data(d.frames, {{0, 9}, {30, 59}});
  win32test_reset();
  win32test_fail("HeapAlloc", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(host::on(h).restore_file_status(), FFD_ERROR_OUTOFMEMORY);
  win32test_reset();
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 4096) == cut) << "the list as it was";
  EXPECT_EQ(host::on(h).restore_file_status(), FFD_NOERROR);
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_TRUE(readtest::read_bytes(h, readtest::sound_length(h), 4096) ==
              fixture::expected_host_data(d.frames, {{0, 59}}));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

}  // namespace
