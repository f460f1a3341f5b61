// What the driver answers when its file calls fail or the disk says little,
// and what it leaves open, where a wrong line would still pass the other
// tests: Save As with a failing write, a close whose release steps fail,
// the error mode around the creation probe and the free-space query, the
// free-space figure at 4 GiB, the disk-space messages of a dictation named
// without a folder, file handles after short directory files and repeated
// snapshots, and the reads that a short read makes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using fixture::DirEntry;
using readtest::Dictation;

FFD_ERROR save_as(FFD_HANDLE h, const char* name) { return host::on(h).save_as(name); }

FFD_ERROR write(FFD_HANDLE h, uint32_t method, const Bytes& slots) {
  return host::on(h).write_data(method, static_cast<uint32_t>(slots.size()), const_cast<uint8_t*>(slots.data()));
}

Bytes slots_of(uint32_t first, uint32_t count) { return fixture::host_slots(fixture::make_frames(0, count, first)); }

// Open file descriptors of this process: a file handle the driver forgets
// keeps one.
size_t open_descriptors() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return n;
}

// The disk-space messages a host receives.
struct Messages {
  std::vector<uint32_t> msgs;
  std::vector<uintptr_t> dw1;
  static Messages& get() {
    static Messages m;
    return m;
  }
  static void callback(void*, uint32_t msg, uintptr_t, uintptr_t dw1, uintptr_t) {
    get().msgs.push_back(msg);
    get().dw1.push_back(dw1);
  }
  static void clear() { get() = Messages{}; }
};

class UncaughtIo : public ::testing::Test {
 protected:
  void SetUp() override { Messages::clear(); }

  std::string dss() const { return dir_.file("memo.dss"); }

  // 120 frames with a list of cut pieces, taken over and opened for writing.
  FFD_HANDLE open_edited() {
    d_ = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
    list_ = compact::entries_for(d_, {{d_.frame(4, 3), d_.frame(6, 4)}, {0, d_.frame(2, 5)}});
    readtest::write_dir(d_, list_);
    return readtest::open_or_fail(dss(), FFD_ACCESS_READWRITE);
  }

  fixture::TempDir dir_;
  Dictation d_;
  std::vector<DirEntry> list_;
};

// ---------------------------------------------------------------- Save As

TEST_F(UncaughtIo, SaveAsWhoseWriteFailsAnswersAFileError) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 9 * 42, &real), FFD_NOERROR);
  const uint32_t length = readtest::sound_length(h);
  const Bytes file = fixture::read_file(dss());
  const Bytes dir = fixture::read_file(d_.dir_path());

  win32test_reset();
  unsigned writes = 0;
  {
    // Traced, as the rows below: untraced, the copy gathers its writes.
    host::LogCapture traced;
    ASSERT_EQ(save_as(h, "whole.dss"), FFD_NOERROR);
    writes = win32test_calls("WriteFile");
  }
  ASSERT_GE(writes, 3u) << "the header blocks and the pieces' blocks";
  const struct {
    const char* what;
    unsigned nth;
    bool short_write;
  } rows[] = {
      {"the first write", 1, false},
      {"a write in the middle", writes / 2, false},
      {"the last write", writes, false},
      {"a write cut short by a full disk", writes / 2, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = "copy" + std::to_string(n++) + ".dss";
    win32test_reset();
    if (row.short_write) {
      win32test_short_write(row.nth, 100, ERROR_DISK_FULL);
    } else {
      win32test_fail("WriteFile", row.nth, ERROR_IO_DEVICE);
    }
    host::LogCapture log;
    EXPECT_EQ(save_as(h, name.c_str()), FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by pZundss->FFDSaveAs()"));
    win32test_reset();
    // The dictation goes on as it was; the partly written copy, which would
    // look like a dictation but hold part of one, is removed.
    EXPECT_EQ(readtest::current_pos(h), 9u * 42u);
    EXPECT_EQ(readtest::sound_length(h), length);
    EXPECT_NE(access(dir_.file(name).c_str(), F_OK), 0);
  }
  EXPECT_EQ(fixture::read_file(dss()), file);
  EXPECT_EQ(fixture::read_file(d_.dir_path()), dir);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// ------------------------------------------------------------------ close

TEST_F(UncaughtIo, ACloseWhoseReleaseStepFailsAnswersAFileError) {
  d_ = readtest::write_dictation(dss(), readtest::frames_of(0, 60));
  auto open = [&] {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error, FFD_ACCESS_READONLY);
    EXPECT_EQ(error, FFD_NOERROR);
    return h;
  };
  // A clean close, counted.
  FFD_HANDLE h = open();
  win32test_reset();
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  const unsigned heap_frees = win32test_calls("HeapFree");
  const unsigned closes = win32test_calls("CloseHandle");
  ASSERT_GE(heap_frees, 3u) << "the header and data block buffers";
  ASSERT_GE(closes, 1u);
  const size_t descriptors = open_descriptors();

  struct Row {
    std::string what;
    const char* function;
    unsigned first, count;
    FFD_ERROR result;
  };
  std::vector<Row> rows = {
      // The dictation's own handle: the close tries, the clean-up tries again.
      {"the dictation's handle closes at the second try", "CloseHandle", closes, 1, FFD_NOERROR},
      {"the dictation's handle does not close", "CloseHandle", closes, 2, FFD_FILE_IO_ERROR},
  };
  for (unsigned n = 1; n <= heap_frees; ++n) {
    rows.push_back({"HeapFree " + std::to_string(n) + " fails", "HeapFree", n, 1, FFD_FILE_IO_ERROR});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    h = open();
    ASSERT_NE(h, 0u);
    win32test_reset();
    for (unsigned n = row.first; n < row.first + row.count; ++n) win32test_fail(row.function, n, ERROR_INVALID_HANDLE);
    host::LogCapture log;
    EXPECT_EQ(host::close(h), row.result);
    if (row.result != FFD_NOERROR) {
      EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by cleanup()"));
    }
    // Whatever the close answered, the handle is gone and so is every file.
    EXPECT_EQ(host::close(h), FFD_INVALID_HANDLE);
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

// ------------------------------------------------- error mode, free space

constexpr UINT kHostMode = 0x8000;  // SEM_NOOPENFILEERRORBOX, the host's own

// The error mode in force just before a call, as the call would find it.
struct ModeSeen {
  UINT mode = 0xFFFFFFFFu;
  static void note(void* self) {
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    static_cast<ModeSeen*>(self)->mode = mode;
  }
};

TEST_F(UncaughtIo, TheErrorModeIsSwitchedForTheProbeAndTheQueryAndRestored) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const UINT before = SetErrorMode(kHostMode);

  // Save As: the probe's CreateFileA, the free-space query, then the
  // copy's CreateFileA, which is the host's business again.
  ModeSeen probe, query, copy;
  win32test_reset();
  win32test_before("CreateFileA", 1, &ModeSeen::note, &probe);
  win32test_before("GetDiskFreeSpaceExA", 1, &ModeSeen::note, &query);
  win32test_before("CreateFileA", 2, &ModeSeen::note, &copy);
  EXPECT_EQ(save_as(h, "copy.dss"), FFD_NOERROR);
  EXPECT_EQ(win32test_calls("CreateFileA"), 2u);
  EXPECT_EQ(probe.mode, SEM_FAILCRITICALERRORS) << "the probe";
  EXPECT_EQ(query.mode, SEM_FAILCRITICALERRORS) << "the query";
  EXPECT_EQ(copy.mode, kHostMode) << "restored after the probe and the query";
  EXPECT_EQ(SetErrorMode(kHostMode), kHostMode) << "restored";

  // A Save As that stops at the query restores the mode too.
  win32test_reset();
  win32test_fail("GetDiskFreeSpaceExA", 1, ERROR_NOT_READY);
  EXPECT_EQ(save_as(h, "other.dss"), FFD_FILE_IO_ERROR);
  EXPECT_EQ(SetErrorMode(kHostMode), kHostMode);

  // The query before and after a write; the write itself under the host's mode.
  ASSERT_EQ(host::on(h).set_callback_address(reinterpret_cast<uintptr_t>(&Messages::callback)), FFD_NOERROR);
  ModeSeen first_query, second_query, block_write;
  win32test_reset();
  win32test_before("GetDiskFreeSpaceExA", 1, &ModeSeen::note, &first_query);
  win32test_before("GetDiskFreeSpaceExA", 2, &ModeSeen::note, &second_query);
  win32test_before("WriteFile", 1, &ModeSeen::note, &block_write);
  EXPECT_EQ(write(h, FFD_METHOD_INSERT, slots_of(500, 3)), FFD_NOERROR);
  EXPECT_EQ(win32test_calls("GetDiskFreeSpaceExA"), 2u);
  EXPECT_EQ(first_query.mode, SEM_FAILCRITICALERRORS);
  EXPECT_EQ(second_query.mode, SEM_FAILCRITICALERRORS);
  EXPECT_EQ(block_write.mode, kHostMode);
  EXPECT_EQ(SetErrorMode(before), kHostMode);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(UncaughtIo, FourGibibytesFreeAndMoreAreAllTheDriverCanTell) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(host::on(h).set_callback_address(reinterpret_cast<uintptr_t>(&Messages::callback)), FFD_NOERROR);
  // A margin whose threefold reaches just below 4294967295 bytes with
  // everything else the write needs: any figure read as less than that
  // sends a warning.
  ASSERT_EQ(host::on(h).set_diskspace_warning_time(1400000000u), FFD_NOERROR);
  const uint64_t k4GiB = 1ull << 32;
  int n = 0;
  for (uint64_t free_bytes : {k4GiB - 1, k4GiB, k4GiB + 1, 5 * k4GiB}) {
    SCOPED_TRACE(free_bytes);
    win32test_set_free_space(free_bytes);
    Messages::clear();
    host::LogCapture log;
    EXPECT_EQ(write(h, FFD_METHOD_INSERT, slots_of(600, 2)), FFD_NOERROR);
    EXPECT_TRUE(Messages::get().msgs.empty()) << "a message at " << free_bytes << " bytes free";
    EXPECT_TRUE(log.has("value", "4294967295")) << "*pdwFreeBytes_p";
    const std::string name = "copy" + std::to_string(n++) + ".dss";
    EXPECT_EQ(save_as(h, name.c_str()), FFD_NOERROR);
  }
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(UncaughtIo, ADictationNamedWithoutAFolderGetsItsDiskSpaceMessages) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new("memo.dss", &error);
  ASSERT_EQ(error, FFD_NOERROR);
  ASSERT_EQ(host::on(h).set_callback_address(reinterpret_cast<uintptr_t>(&Messages::callback)), FFD_NOERROR);
  ASSERT_EQ(host::on(h).set_diskspace_warning_time(1u << 20), FFD_NOERROR);
  // What the write needs: twice the list, the file and the new bytes, and
  // 10 MiB to spare.
  const uint64_t needed = 2 * (65536 + 1536 + 42) + 10485760;
  const struct {
    uint64_t free_bytes;
    uint32_t msg;
  } rows[] = {{1000, FIDM_OUT_OF_DISKSPACE}, {needed + (1u << 20), FIDM_DISKSPACE_WARNING}};
  uint32_t frame = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.free_bytes);
    win32test_set_free_space(row.free_bytes);
    Messages::clear();
    host::LogCapture log;
    EXPECT_EQ(write(h, FFD_METHOD_INSERT, slots_of(frame++, 1)), FFD_NOERROR);
    ASSERT_FALSE(Messages::get().msgs.empty()) << "no message for a dictation in the current folder";
    EXPECT_EQ(Messages::get().msgs.front(), row.msg);
    EXPECT_FALSE(log.has_error(static_cast<uint32_t>(-2), "check_diskspace_send_warning() no free diskspace possible"));
  }
  win32test_reset();
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  ASSERT_EQ(chdir(cwd), 0);
}

// ---------------------------------------------------------------- handles

TEST_F(UncaughtIo, DirectoryFilesThatHoldNoListLeaveNoHandleOpen) {
  d_ = readtest::write_dictation(dss(), readtest::frames_of(0, 60));
  const size_t descriptors = open_descriptors();
  const struct {
    const char* what;
    size_t size;
  } rows[] = {{"empty", 0},
              {"one byte", 1},
              {"a byte short of a record", fixture::kDirEntrySize - 1},
              {"larger than any list", 16 * fixture::kDirImageSize + 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::write_file(d_.dir_path(), Bytes(row.size, 0x01));
    win32test_reset();
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    EXPECT_EQ(readtest::sound_length(h), 60u * 42u) << "a list made anew over the whole file";
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_EQ(open_descriptors(), descriptors);
    const unsigned opened = win32test_calls("CreateFileA");
    const unsigned closed = win32test_calls("CloseHandle");
    EXPECT_GE(closed, opened) << "every file opened is closed";
  }
}

TEST_F(UncaughtIo, EverySnapshotButTheLastIsClosedAtOnce) {
  host::TemporaryFolder tmp;
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const size_t descriptors = open_descriptors();
  auto store = [&] { return host::on(h).store_actual_file_status(); };
  auto restore = [&] { return host::on(h).restore_file_status(); };
  ASSERT_EQ(store(), FFD_NOERROR);
  EXPECT_EQ(open_descriptors(), descriptors + 1) << "the snapshot is held open";
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(store(), FFD_NOERROR);
    EXPECT_EQ(open_descriptors(), descriptors + 1) << "store " << i + 2;
    EXPECT_EQ(compact::folder(tmp.path()).size(), 1u) << "one snapshot file";
  }
  ASSERT_EQ(restore(), FFD_NOERROR);
  ASSERT_EQ(store(), FFD_NOERROR);
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(open_descriptors(), descriptors - 2) << "the dictation, its list and the snapshot closed";
  EXPECT_TRUE(compact::folder(tmp.path()).empty());
}

// ------------------------------------------------------------------ reads

TEST_F(UncaughtIo, AShortReadReadsNoBlockOfThePiecesAfterIt) {
  const Dictation d = readtest::write_dictation(dss(), readtest::frames_of(0, 800));
  // The same first piece in block 0, then the rest of the file as one
  // piece, or one frame of each block as a piece of its own, backwards.
  // Either list spans each block once, so the open takes it over.
  std::vector<compact::Piece> few = {{0, 9}, {d.frame(1, 0), 799}};
  std::vector<compact::Piece> many = {{0, 9}};
  for (uint32_t b = d.blocks - 1; b >= 1; --b) many.push_back({d.frame(b, 0), d.frame(b, 0)});
  unsigned reads[2] = {0, 0};
  int i = 0;
  for (const auto* pieces : {&few, &many}) {
    SCOPED_TRACE(pieces->size());
    readtest::write_dir(d, compact::entries_for(d, *pieces));
    host::LogCapture taken_over;
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_TRUE(taken_over.has("info", "DSS-file matches with directory file."));
    for (uint32_t frames : {1u, 5u, 10u}) {
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
      Bytes got;
      win32test_reset();
      ASSERT_EQ(readtest::read_once(h, frames * 42, got), FFD_NOERROR);
      EXPECT_EQ(got, fixture::expected_host_data(d.frames, {{0, frames - 1}}));
      if (frames == 10) reads[i] = win32test_calls("ReadFile");
      EXPECT_LE(win32test_calls("ReadFile"), 2u) << frames << " frames of block 0";
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    ++i;
  }
  EXPECT_EQ(reads[0], reads[1]) << "the pieces after the read cost nothing";
}

}  // namespace
