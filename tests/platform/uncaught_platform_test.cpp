// Platform answers that no other test pinned: the free-space query without
// a folder, the error code of a failure that has no row of its own, and the
// rename on a file system that refuses a rename without replacement.
#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform_test.h"

// The layer renames with renameat2(RENAME_NOREPLACE); while this is set the
// file systems of this process refuse that as some do (EINVAL). The
// definition here takes the place of the C library's for the layer too.
static std::atomic<bool> g_refuse_noreplace{false};

extern "C" __attribute__((visibility("default"))) int renameat2(int olddirfd, const char* oldpath, int newdirfd,
                                                                const char* newpath, unsigned int flags) {
  if (g_refuse_noreplace.load() && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

namespace platform_test {
namespace {

using Uncaught = PlatformTest;

TEST_F(Uncaught, FreeSpaceWithoutAFolderIsThatOfTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir().c_str()), 0);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(".", &vfs), 0);
  const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(name == nullptr ? "NULL" : "\"\"");
    ULARGE_INTEGER available, all, free;
    available.QuadPart = all.QuadPart = free.QuadPart = 0;
    SetLastError(0);
    EXPECT_TRUE(GetDiskFreeSpaceExA(name, &available, &all, &free));
    EXPECT_EQ(all.QuadPart, total);
    win32test_set_free_space(12345);
    EXPECT_TRUE(GetDiskFreeSpaceExA(name, &available, nullptr, nullptr));
    EXPECT_EQ(available.QuadPart, 12345u);
    win32test_clear_free_space();
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Uncaught, AFailureWithoutARowOfItsOwnIsAGeneralFailure) {
  // A link that names itself: the system answers ELOOP, for which Win32 has
  // no code of its own.
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  SetLastError(0);
  EXPECT_EQ(open("loop/x.dss", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(path("loop").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(Uncaught, MoveFallsBackWhenTheFileSystemRefusesANoReplaceRename) {
  make_file("from", "new");
  make_file("taken", "old");
  g_refuse_noreplace = true;
  // The target exists: refused, both files as they were.
  EXPECT_FALSE(MoveFileA(path("from").c_str(), path("taken").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_whole("taken"), "old");
  EXPECT_EQ(read_whole("from"), "new");
  // A free name: renamed all the same.
  EXPECT_TRUE(MoveFileA(path("from").c_str(), path("to").c_str()));
  g_refuse_noreplace = false;
  EXPECT_FALSE(exists("from"));
  EXPECT_EQ(read_whole("to"), "new");
  // Into a folder that is not there: the path is not found.
  g_refuse_noreplace = true;
  EXPECT_FALSE(MoveFileA(path("to").c_str(), path("nodir/to").c_str()));
  g_refuse_noreplace = false;
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(exists("to"));
}

}  // namespace
}  // namespace platform_test
