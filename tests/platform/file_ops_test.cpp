// DeleteFileA, MoveFileA, GetFileAttributesA and GetDiskFreeSpaceExA.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform_test.h"

namespace platform_test {
namespace {

using FileOps = PlatformTest;

TEST_F(FileOps, AttributesTellFoldersFilesAndReadOnlyFiles) {
  make_file("rw", "x");
  make_file("ro", "x");
  chmod(path("ro").c_str(), 0444);
  mkdir(path("sub").c_str(), 0777);
  EXPECT_EQ(GetFileAttributesA(path("rw").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(path("ro").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA(path("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((path("sub") + "\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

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

TEST_F(FileOps, MoveNeverReplaces) {
  make_file("from", "new");
  make_file("to", "old");
  EXPECT_FALSE(MoveFileA(path("from").c_str(), path("to").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_whole("to"), "old");
  EXPECT_EQ(read_whole("from"), "new");

  ASSERT_TRUE(DeleteFileA(path("to").c_str()));
  EXPECT_TRUE(MoveFileA(path("from").c_str(), path("to").c_str()));
  EXPECT_FALSE(exists("from"));
  EXPECT_EQ(read_whole("to"), "new");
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
  const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  ULARGE_INTEGER available, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExA((dir() + "/").c_str(), &available, &total, &free));
  // Other processes write meanwhile; allow some slack.
  EXPECT_NEAR(static_cast<double>(available.QuadPart), static_cast<double>(expected), 64.0 * 1024 * 1024);
  EXPECT_GE(free.QuadPart, available.QuadPart);
  EXPECT_GE(total.QuadPart, free.QuadPart);
  // Any result pointer may be NULL.
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), nullptr, &total, nullptr));

  EXPECT_FALSE(GetDiskFreeSpaceExA(path("nodir/").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileOps, FreeSpaceFigureOfTheTestReplacesTheRealOne) {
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
  EXPECT_NE(available.QuadPart, 5ull << 30);
}

}  // namespace
}  // namespace platform_test
