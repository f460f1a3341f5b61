// DeleteFileA, MoveFileA, GetFileAttributesA and GetDiskFreeSpaceExA.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>

#include "platform_test.h"

namespace platform_test {
namespace {

using FileOps = PlatformTest;

// Attributes are compared as whole values, not tested as bits, so a plain file must report exactly
// FILE_ATTRIBUTE_NORMAL and a write-protected one exactly FILE_ATTRIBUTE_READONLY.
TEST_F(FileOps, AttributesTellFoldersFilesAndReadOnlyFiles) {
  make_file("rw", "x");
  make_file("ro", "x");
  // Mode 0444 has no write bit for anyone, which is what the read-only attribute has to be derived
  // from.
  chmod(path("ro").c_str(), 0444);
  mkdir(path("sub").c_str(), 0777);
  EXPECT_EQ(GetFileAttributesA(path("rw").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(path("ro").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA(path("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // A trailing separator, here a backslash, must not keep the folder from being recognised.
  EXPECT_EQ(GetFileAttributesA((path("sub") + "\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// The handle is opened without FILE_SHARE_DELETE, which on Windows would make DeleteFileA fail
// with a sharing violation. Here the name goes at once, while the data stays readable through the
// open handle.
TEST_F(FileOps, DeletingAnOpenFileIsAllowed) {
  make_file("open", "data");
  HANDLE h = open("open", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileA(path("open").c_str()));
  EXPECT_FALSE(exists("open"));
  char buffer[4];
  DWORD count = 0;
  EXPECT_TRUE(ReadFile(h, buffer, 4, &count, nullptr));  // the handle still reads the data
  EXPECT_EQ(std::string(buffer, count), "data");
  CloseHandle(h);
  EXPECT_FALSE(DeleteFileA(path("open").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The two files hold different text, so reading them back shows which file ended up under which
// name. After a refused move both must be unchanged.
TEST_F(FileOps, MoveNeverReplaces) {
  make_file("from", "new");
  make_file("to", "old");
  EXPECT_FALSE(MoveFileA(path("from").c_str(), path("to").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_whole("to"), "old");
  EXPECT_EQ(read_whole("from"), "new");

  // With the target gone the same call succeeds, so the refusal above came from the target alone.
  ASSERT_TRUE(DeleteFileA(path("to").c_str()));
  EXPECT_TRUE(MoveFileA(path("from").c_str(), path("to").c_str()));
  EXPECT_FALSE(exists("from"));
  EXPECT_EQ(read_whole("to"), "new");
}

TEST_F(FileOps, MoveExReplacesInOneStepOnlyWhenAsked) {
  make_file("from", "new");
  make_file("to", "old");
  // Flags of 0 give the rule of MoveFileA: an existing target is refused.
  EXPECT_FALSE(MoveFileExA(path("from").c_str(), path("to").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_whole("to"), "old");

  // A handle open on the old file keeps reading it.
  HANDLE h = open("to", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The replacement swaps what the name refers to instead of rewriting the old file, so the path
  // reads "new" while h still reads "old".
  EXPECT_TRUE(
      MoveFileExA(path("from").c_str(), path("to").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(exists("from"));
  EXPECT_EQ(read_whole("to"), "new");
  char buffer[8];
  DWORD count = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "old");
  CloseHandle(h);

  // No target: a plain rename.
  EXPECT_TRUE(MoveFileExA(path("to").c_str(), path("third").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(read_whole("third"), "new");

  // Neither a folder nor a read-only file is replaced; a missing source is
  // file not found.
  make_file("src", "x");
  mkdir(path("folder").c_str(), 0777);
  EXPECT_FALSE(MoveFileExA(path("src").c_str(), path("folder").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  chmod(path("third").c_str(), 0444);
  EXPECT_FALSE(MoveFileExA(path("src").c_str(), path("third").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_whole("third"), "new");
  EXPECT_FALSE(MoveFileExA(path("nothing").c_str(), path("x").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The source exists and the target does not, so the flag value is the one thing left to refuse.
  EXPECT_FALSE(MoveFileExA(path("src").c_str(), path("x").c_str(), 0x100));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Nothing else stands in the way of this move, so the error must be the injected one. The source
  // has to survive the failure.
  win32test_fail("MoveFileExA", 1, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExA(path("src").c_str(), path("x").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(exists("src"));
}

TEST_F(FileOps, FlushFileBuffersNeedsAHandleThatWrites) {
  make_file("f", "data");
  // The share modes must fit both opens: w lets others read, and r must let others write because w
  // already holds write access. Without FILE_SHARE_WRITE the second open would be a sharing
  // violation.
  HANDLE w = open("f", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE r = open("f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(w, "more", 4, &count, nullptr));
  EXPECT_TRUE(FlushFileBuffers(w));
  // The same file was just flushed through w, so the refusal depends on the access of the handle,
  // not on the file.
  EXPECT_FALSE(FlushFileBuffers(r));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  win32test_fail("FlushFileBuffers", 1, ERROR_IO_DEVICE);
  // This handle flushed without trouble a moment ago, so ERROR_IO_DEVICE can only come from the
  // injected failure.
  EXPECT_FALSE(FlushFileBuffers(w));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  CloseHandle(w);
  CloseHandle(r);
  // A closed handle and a null one give the same error, unlike the live read handle above, which
  // was denied access.
  EXPECT_FALSE(FlushFileBuffers(w));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FlushFileBuffers(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Seven entries are set up so that each pattern has a known count. They cover a size, an empty
// file, upper case, another stem, a folder and a symbolic link.
TEST_F(FileOps, FindListsTheMatchingEntriesOfOneFolder) {
  make_file("memo.dss", "d");
  make_file("memo.dss_1.recovery", "12345");
  make_file("memo.dss_22.recovery", "");
  make_file("memo.DSS_3.recovery", "");
  make_file("other.dss_4.recovery", "");
  mkdir(path("memo.dss_5.recovery").c_str(), 0777);
  ASSERT_EQ(symlink(path("memo.dss").c_str(), path("memo.dss_6.recovery").c_str()), 0);

  // Runs a whole search and returns the entries keyed by name. The same data buffer is refilled
  // for each entry, so it is copied into the map before the next call. A search that finds nothing
  // returns an empty map.
  auto find = [&](const std::string& pattern) {
    std::map<std::string, WIN32_FIND_DATAA> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
      found[data.cFileName] = data;
    } while (FindNextFileA(h, &data));
    // FALSE from FindNextFileA means either the end or a failure, and only the last error tells
    // them apart. It is read before FindClose can change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return found;
  };
  // Without case, as Windows matches.
  const auto found = find(dir() + "\\memo.dss_*.recovery");
  // The five are the entries numbered 1, 22, 3, 5 and 6: memo.dss lacks the underscore and
  // other.dss_4.recovery has another stem.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found.at("memo.dss_1.recovery").nFileSizeLow, 5u);
  EXPECT_EQ(found.at("memo.dss_1.recovery").dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(found.at("memo.dss_22.recovery").nFileSizeLow, 0u);
  EXPECT_EQ(found.at("memo.dss_5.recovery").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  // The link is reported as itself: its target is a plain file, which would have shown as
  // FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(found.at("memo.dss_6.recovery").dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
  // FILETIME counts 100 ns steps from 1601, so the high half is nonzero for any present-day time.
  // Zero would mean the time was not filled in.
  EXPECT_NE(found.at("memo.dss_1.recovery").ftLastWriteTime.dwHighDateTime, 0u);

  // Two question marks need two characters here, so only the entry with 22 fits; the single one
  // below fits 1, 3, 5 and 6.
  EXPECT_EQ(find(path("memo.dss_??.recovery")).size(), 1u);
  EXPECT_EQ(find(path("*")).size(), 9u) << "with . and .., as Windows lists them";
  EXPECT_EQ(find(path("memo.dss_?.recovery")).size(), 4u);
  EXPECT_EQ(find(path("memo.dss")).size(), 1u);

  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA(path("*.wav").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing folder is told apart from a folder without matches, which gave ERROR_FILE_NOT_FOUND
  // above.
  EXPECT_EQ(FindFirstFileA(path("nodir/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindNextFileA(nullptr, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  win32test_fail("FindFirstFileA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(FindFirstFileA(path("*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOps, MoveIntoAMissingFolderIsPathNotFound) {
  make_file("from", "x");
  EXPECT_FALSE(MoveFileA(path("from").c_str(), path("nodir/to").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(exists("from"));
}

TEST_F(FileOps, FreeSpaceIsWhatTheCallerMayUse) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir().c_str(), &vfs), 0);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The cast comes
  // before the multiplication so that the product is computed in 64 bits.
  const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  ULARGE_INTEGER available, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExA((dir() + "/").c_str(), &available, &total, &free));
  // Other processes write meanwhile; allow some slack.
  EXPECT_NEAR(static_cast<double>(available.QuadPart), static_cast<double>(expected), 64.0 * 1024 * 1024);
  // Free space may include blocks reserved for the superuser, so the order is available, then
  // free, then total.
  EXPECT_GE(free.QuadPart, available.QuadPart);
  EXPECT_GE(total.QuadPart, free.QuadPart);
  // Any result pointer may be NULL.
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), nullptr, &total, nullptr));

  EXPECT_FALSE(GetDiskFreeSpaceExA(path("nodir/").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileOps, FreeSpaceFigureOfTheTestReplacesTheRealOne) {
  // The last figure does not fit in 32 bits: 5 GiB splits into a HighPart of 1 and a LowPart of
  // 1073741824. The zero checks that a full disk is not taken for "no figure set".
  const uint64_t figures[] = {0, 1048576, 5ull << 30};
  for (uint64_t figure : figures) {
    win32test_set_free_space(figure);
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), &available, &total, &free));
    EXPECT_EQ(available.QuadPart, figure);
    EXPECT_EQ(free.QuadPart, figure);
    EXPECT_GE(total.QuadPart, figure);
    EXPECT_EQ(available.LowPart, static_cast<DWORD>(figure));
    EXPECT_EQ(available.HighPart, static_cast<DWORD>(figure >> 32));
  }
  // The folder must still exist.
  EXPECT_FALSE(GetDiskFreeSpaceExA(path("nodir").c_str(), nullptr, nullptr, nullptr));
  win32test_clear_free_space();
  ULARGE_INTEGER available;
  ASSERT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), &available, nullptr, nullptr));
  // The loop left 5 GiB as the set figure, so a different number shows that the real one is back.
  EXPECT_NE(available.QuadPart, 5ull << 30);
}

}  // namespace
}  // namespace platform_test
