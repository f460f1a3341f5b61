// The file-status snapshot through the table: the records stored into one
// .csf file of the temporary folder, restored from it, refused where there
// is nothing to store or restore, and deleted by the close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using compact::Piece;
using fixture::Bytes;
using fixture::DirEntry;
using readtest::Dictation;

FFD_ERROR store(FFD_HANDLE h) { return host::on(h).store_actual_file_status(); }
FFD_ERROR restore(FFD_HANDLE h) { return host::on(h).restore_file_status(); }

Bytes snapshot_of(const std::vector<DirEntry>& list, uint32_t count) {
  Bytes out = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16),
               static_cast<uint8_t>(count >> 24)};
  const Bytes image = fixture::dir_image(list);
  out.insert(out.end(), image.begin(), image.begin() + static_cast<long>(list.size() * fixture::kDirEntrySize));
  return out;
}

// A snapshot's name: 32 hexadecimal digits of a random generator and ".csf".
void expect_unforeseeable(const std::string& name) {
  ASSERT_EQ(name.size(), 36u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
  EXPECT_EQ(name.substr(32), ".csf");
}

class HostStatus : public ::testing::Test {
 protected:
  std::string dss() const { return dir_.file("memo.dss"); }

  // A dictation with a list of cut pieces taken over from its directory
  // file (padded with a deleted record), opened for writing.
  FFD_HANDLE open_edited(uint32_t access = FFD_ACCESS_READWRITE) {
    d_ = readtest::write_dictation(dss(), readtest::frames_of(0, 120));
    list_ = compact::entries_for(
        d_,
        {{d_.frame(4, 3), d_.frame(6, 4)}, {d_.frame(1, 2), d_.frame(2, 0), compact::kUndoable}, {0, d_.frame(0, 5)}});
    readtest::write_dir(d_, list_);
    stored_ = fixture::parse_dir_image(fixture::read_file(d_.dir_path()));
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error, access);
    EXPECT_EQ(error, FFD_NOERROR);
    return h;
  }

  std::vector<std::string> snapshots() const { return compact::folder(tmp_.path()); }

  // The dictation, closed, holds the sound of this list.
  void expect_rebuilt_from(const Bytes& before, const std::vector<DirEntry>& list) {
    EXPECT_EQ(compact::tail(fixture::read_file(dss()), compact::kHeaderBytes),
              compact::expected_data_blocks(d_, before, list));
  }

  fixture::TempDir dir_;
  host::TemporaryFolder tmp_;
  Dictation d_;
  std::vector<DirEntry> list_;
  std::vector<DirEntry> stored_;  // the records of the directory file, filler included
};

TEST_F(HostStatus, StoreWritesTheRecordsIntoOneFileThatTheCloseDeletes) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes before = fixture::read_file(dss());
  const Bytes expected = snapshot_of(stored_, static_cast<uint32_t>(stored_.size()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(store(h), FFD_NOERROR);
    const std::vector<std::string> names = snapshots();
    ASSERT_EQ(names.size(), 1u) << "one snapshot per object";
    expect_unforeseeable(names[0]);
    EXPECT_EQ(fixture::read_file(tmp_.file(names[0])), expected);
  }
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_TRUE(snapshots().empty());
  const Bytes after = fixture::read_file(dss());
  EXPECT_EQ(fixture::stamp(after, fixture::kEndStamp), fixture::stamp(before, fixture::kStartStamp))
      << "nothing was changed, so the store kept the start as the end";
}

TEST_F(HostStatus, RestorePutsTheStoredRecordsBackInPlaceOfTheList) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes before = fixture::read_file(dss());
  const Bytes dir = fixture::read_file(d_.dir_path());
  ASSERT_EQ(store(h), FFD_NOERROR);
  // Another list in the snapshot, written into the same file.
  const std::vector<DirEntry> other =
      compact::entries_for(d_, {{d_.frame(2, 3), d_.frame(3, 1)}, {5, 9, compact::kDeleted}, {d_.frame(5, 0), 110}});
  fixture::write_file(tmp_.file(snapshots().at(0)), snapshot_of(other, static_cast<uint32_t>(other.size())));

  uint32_t live = 0;
  for (const DirEntry& e : other) {
    if (!(e.Status & fixture::DIR_ENTRY_DELETED)) live += (e.msEndPos - e.msStartPos) / d_.ms() + 1;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(restore(h), FFD_NOERROR);
    EXPECT_EQ(readtest::sound_length(h), live * d_.slot_size()) << "the length follows the restored list";
  }
  EXPECT_EQ(fixture::read_file(d_.dir_path()), fixture::dir_image(other, dir.size()))
      << "the .DIR takes the restored list at once";
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  expect_rebuilt_from(before, other);
  EXPECT_TRUE(snapshots().empty());
}

// A restore is a change of the list like an edit: the directory file takes
// it at once. Before, it took it at the next flush only, so a close that
// failed (or a crash) after a restore gave the next open the list of the
// edit the host had taken back.
TEST_F(HostStatus, ARestoredListIsWhatTheNextOpenFindsAfterAFailedClose) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes sound = readtest::read_bytes(h, readtest::sound_length(h), 4096);
  ASSERT_EQ(store(h), FFD_NOERROR);
  uint32_t real = 1;
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).delete_data(5 * d_.slot_size()), FFD_NOERROR);
  ASSERT_EQ(restore(h), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), sound.size());

  // The rebuild of the close fails: the dictation and its .DIR stay.
  win32test_fail("UuidCreate", 1, ERROR_OUTOFMEMORY);
  ASSERT_EQ(host::close(h), FFD_FILE_IO_ERROR);
  win32test_reset();

  FFD_ERROR error = 99;
  const FFD_HANDLE again = host::open_existing(dss(), &error);
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(readtest::read_bytes(again, readtest::sound_length(again), 4096) == sound)
      << "the next open plays the restored list";
  EXPECT_EQ(host::close(again), FFD_NOERROR);
}

// The restore that cannot be stored is taken back: the list, the length and
// the position stay those of before, and the host is told.
TEST_F(HostStatus, ARestoreWhoseDirectoryFileCannotBeWrittenIsTakenBack) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(store(h), FFD_NOERROR);
  uint32_t real = 1;
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).delete_data(5 * d_.slot_size()), FFD_NOERROR);
  const Bytes dir = fixture::read_file(d_.dir_path());
  const uint32_t length = readtest::sound_length(h);
  ASSERT_EQ(readtest::seek(h, length, &real), FFD_NOERROR);
  const Bytes sound = [&] {
    uint32_t at = 0;
    EXPECT_EQ(readtest::seek(h, 0, &at), FFD_NOERROR);
    const Bytes s = readtest::read_bytes(h, length, 4096);
    EXPECT_EQ(readtest::seek(h, length, &at), FFD_NOERROR);
    return s;
  }();

  win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
  EXPECT_EQ(restore(h), FFD_FILE_IO_ERROR);
  win32test_reset();
  EXPECT_EQ(readtest::sound_length(h), length);
  EXPECT_EQ(readtest::current_pos(h), length);
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_TRUE(readtest::read_bytes(h, length, 4096) == sound) << "the list of before the restore";
  EXPECT_EQ(fixture::read_file(d_.dir_path()), dir);
  // Restored later, the snapshot is still the one stored.
  ASSERT_EQ(restore(h), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), length + 5 * d_.slot_size());
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostStatus, ARestoreBringsBackTheMarksOfTheStoreAndAStoreAfterAnEditRenewsTheEnd) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes before = fixture::read_file(dss());
  ASSERT_EQ(store(h), FFD_NOERROR);
  // A delete of its own makes the stored undoable piece a plain deleted one.
  uint32_t real = 1;
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  ASSERT_EQ(host::on(h).delete_data(2 * d_.slot_size()), FFD_NOERROR);
  ASSERT_EQ(restore(h), FFD_NOERROR);
  // The undo finds the marks of the store: the piece that was undoable then.
  ASSERT_EQ(host::on(h).undo_last(), FFD_NOERROR);
  std::vector<DirEntry> undone = list_;
  undone[1].Status = compact::kLive;

  const std::time_t t0 = std::time(nullptr);
  ASSERT_EQ(store(h), FFD_NOERROR);
  const std::time_t t1 = std::time(nullptr);
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  expect_rebuilt_from(before, undone);
  const Bytes after = fixture::read_file(dss());
  EXPECT_TRUE(fixture::stamped_between(after, fixture::kEndStamp, t0, t1))
      << fixture::stamp(after, fixture::kEndStamp) << ": the store after the edits renewed the end date and time";
}

TEST_F(HostStatus, ASnapshotThatCannotBeReadLeavesTheListAsItWas) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes before = fixture::read_file(dss());
  const std::vector<DirEntry> two(list_.begin(), list_.begin() + 2);
  const struct {
    const char* what;
    Bytes content;
    const char* text;
  } rows[] = {
      {"more records than the image holds", snapshot_of({}, 3450),
       "dwNrOfEntries does not fit the directory image -> FFD_FILE_IO_ERROR"},
      {"fewer records than counted", snapshot_of(two, 5),
       "by ZUNWAVE_read_file(...) directory entries -> FFD_FILE_IO_ERROR"},
      {"no whole count", {1, 0}, "by ZUNWAVE_read_file(...) dwNrOfEntries -> FFD_FILE_IO_ERROR"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh snapshot each time, changed before the driver reads it.
    ASSERT_EQ(store(h), FFD_NOERROR);
    fixture::write_file(tmp_.file(snapshots().at(0)), row.content);
    host::LogCapture log;
    EXPECT_EQ(restore(h), FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has("error", row.text));
    EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "catched in FFDRestoreFileStatus()"));
  }
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  expect_rebuilt_from(before, list_);
}

TEST_F(HostStatus, NothingToStoreOrRestore) {
  {
    const FFD_HANDLE h = open_edited(FFD_ACCESS_READONLY);
    ASSERT_NE(h, 0u);
    host::LogCapture log;
    EXPECT_EQ(store(h), FFD_ERROR_READ_ONLY);
    EXPECT_EQ(restore(h), FFD_ERROR_READ_ONLY);
    EXPECT_TRUE(log.has_error(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY StoreActualFileStatus"));
    EXPECT_TRUE(log.has_error(FFD_ERROR_READ_ONLY, "FFD_ERROR_READ_ONLY RestoreFileStatus"));
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  {
    host::LogCapture log;
    EXPECT_EQ(restore(h), FFD_NO_STORED_FILE_STATUS);
    EXPECT_TRUE(log.has_error(FFD_NO_STORED_FILE_STATUS, "FFD_NO_STORED_FILE_STATUS"));
  }
  {
    host::LogCapture log;
    win32test_fail("GetTempPathA", 1, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(store(h), FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has_error(ERROR_PATH_NOT_FOUND, "GetLastError() after GetTempPath()"));
    EXPECT_EQ(restore(h), FFD_NO_STORED_FILE_STATUS) << "a failed store leaves no snapshot";
  }
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostStatus, NamesTakenInAdvanceNeitherDelayNorDivertTheStore) {
  // Others have taken the names of the coming seconds, which the snapshot
  // once used, with files and with links to a file of the user.
  const Bytes theirs = {7};
  const Bytes precious(300, 'p');
  const std::string victim = dir_.file("thesis.txt");
  fixture::write_file(victim, precious);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<std::string> planted;
  for (int64_t t = now - 1; t <= now + 10; ++t) {
    const std::string name = std::to_string(static_cast<long long>(t)) + ".csf";
    if (t % 2 == 0) {
      fixture::write_file(tmp_.file(name), theirs);
    } else {
      ASSERT_EQ(symlink(victim.c_str(), tmp_.file(name).c_str()), 0);
    }
    planted.push_back(name);
  }
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  // Another dictation open at the same time stores its snapshot in the same
  // second.
  readtest::write_dictation(dir_.file("other.dss"), readtest::frames_of(0, 40));
  FFD_ERROR error = 99;
  const FFD_HANDLE other = host::open_existing(dir_.file("other.dss"), &error);
  ASSERT_EQ(error, FFD_NOERROR);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(store(h), FFD_NOERROR);
  ASSERT_EQ(store(other), FFD_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << "no waiting for a free name";

  std::vector<std::string> made;
  for (const std::string& name : snapshots()) {
    if (std::find(planted.begin(), planted.end(), name) == planted.end()) made.push_back(name);
  }
  ASSERT_EQ(made.size(), 2u) << "one snapshot each, under two names";
  for (const std::string& name : made) {
    SCOPED_TRACE(name);
    expect_unforeseeable(name);
    struct stat st;
    ASSERT_EQ(lstat(tmp_.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "no one else may read it";
  }
  EXPECT_EQ(fixture::read_file(victim), precious);
  for (int64_t t = now - 1; t <= now + 10; ++t) {
    const std::string name = tmp_.file(std::to_string(static_cast<long long>(t)) + ".csf");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
    if (t % 2 == 0) {
      EXPECT_EQ(fixture::read_file(name), theirs);
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
  }

  ASSERT_EQ(restore(h), FFD_NOERROR);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(host::close(other), FFD_NOERROR);
  std::vector<std::string> left = snapshots();
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(left, planted) << "the close deletes its own snapshot and nothing else";
  EXPECT_EQ(fixture::read_file(victim), precious);
}

TEST_F(HostStatus, AFailedCloseLeavesTheSnapshot) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(store(h), FFD_NOERROR);
  const std::vector<std::string> names = snapshots();
  // Header blocks 1 and 2, then the copy's first write.
  win32test_fail("WriteFile", 3, ERROR_DISK_FULL);
  EXPECT_EQ(host::close(h), FFD_FILE_IO_ERROR);
  EXPECT_EQ(snapshots(), names);
}

// The close's last steps on the snapshot: a snapshot that cannot be closed
// or deleted stays in the temporary folder, the close still answers
// FFD_NOERROR, and the dictation holds its sound (rebuilt here).
TEST_F(HostStatus, ASnapshotThatCannotBeClosedOrDeletedStaysAndTheCloseSucceeds) {
  const struct {
    const char* what;
    const char* function;
    unsigned nth;  // the dictation, the copy and the .DIR are closed before
    const char* text;
    bool stays;
  } rows[] = {
      // The deletion that follows still removes the file: an open file may
      // be deleted here.
      {"its handle cannot be closed", "CloseHandle", 4, "GetLastError() after CloseHandle(m_hStatusFile)", false},
      {"it cannot be deleted", "DeleteFileA", 3, "GetLastError() after DeleteFile(m_szFileStatusPath)", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& name : snapshots()) std::remove(tmp_.file(name).c_str());
    std::remove(d_.dir_path().c_str());
    const FFD_HANDLE h = open_edited();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(store(h), FFD_NOERROR);
    const std::vector<std::string> names = snapshots();
    ASSERT_EQ(names.size(), 1u);
    win32test_reset();
    win32test_fail(row.function, row.nth, ERROR_ACCESS_DENIED);
    host::LogCapture log;
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_TRUE(log.has_error(ERROR_ACCESS_DENIED, row.text));
    win32test_reset();
    EXPECT_EQ(snapshots(), row.stays ? names : std::vector<std::string>{}) << "the snapshot in the temporary folder";
    EXPECT_TRUE(compact::read_sound(dss()) == fixture::expected_host_data(d_.frames, d_.layout, list_));
    EXPECT_EQ(compact::folder(dir_.path()), std::vector<std::string>{"memo.dss"});
  }
}

}  // namespace
