// Opening a name without following a link (FILE_FLAG_OPEN_REPARSE_POINT),
// and CreateTempFileA: a new file under a name no one can predict.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform_test.h"

namespace platform_test {
namespace {

using NoFollow = PlatformTest;

// The kinds of link put in the way of an open. The first two are files of their own kind that hold
// a path; a hard link is a second name for the same file, so lstat shows it as a regular file.
enum class Planted { Symlink, DanglingSymlink, HardLink };

const char* name_of(Planted p) {
  // Without a default label, a compiler can warn when an enumerator has no case.
  switch (p) {
    case Planted::Symlink:
      return "symbolic link";
    case Planted::DanglingSymlink:
      return "dangling symbolic link";
    case Planted::HardLink:
      return "hard link";
  }
  return "";
}

// Tries six combinations of disposition and access on each kind of link, 18 opens in all.
// CREATE_ALWAYS and TRUNCATE_EXISTING would empty the target if they went through, which is why
// its text is read back each time.
TEST_F(NoFollow, ALinkIsNeverOpenedAndItsTargetStaysAsItWas) {
  const struct {
    DWORD disposition;
    DWORD access;
    DWORD error;  // with the flag, for a link that leads to a file
  } cases[] = {
      {OPEN_EXISTING, GENERIC_READ, ERROR_STOPPED_ON_SYMLINK},
      {OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE, ERROR_STOPPED_ON_SYMLINK},
      {CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE, ERROR_STOPPED_ON_SYMLINK},
      {OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, ERROR_STOPPED_ON_SYMLINK},
      {TRUNCATE_EXISTING, GENERIC_WRITE, ERROR_STOPPED_ON_SYMLINK},
      {CREATE_NEW, GENERIC_READ | GENERIC_WRITE, ERROR_FILE_EXISTS},
  };
  for (Planted planted : {Planted::Symlink, Planted::DanglingSymlink, Planted::HardLink}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << name_of(planted) << ", disposition " << c.disposition);
      // Each round starts without either name. The results are ignored, since there may be nothing
      // to remove.
      unlink(path("link").c_str());
      unlink(path("target").c_str());
      if (planted != Planted::DanglingSymlink) make_file("target", "precious");
      if (planted == Planted::HardLink) {
        ASSERT_EQ(link(path("target").c_str(), path("link").c_str()), 0);
      } else {
        ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
      }
      HANDLE h = open("link", c.access, FILE_SHARE_READ, c.disposition, FILE_FLAG_OPEN_REPARSE_POINT);
      // Taken before CloseHandle, which could change it.
      const DWORD error = GetLastError();
      // An open that wrongly succeeded is closed before the checks, so that its share mode does
      // not disturb them or the next round.
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      // A link that leads nowhere is still a link, except for the hard
      // link, which always leads to a file.
      EXPECT_EQ(error, c.error);
      if (planted == Planted::DanglingSymlink) {
        EXPECT_FALSE(exists("target")) << "nothing is created through the link";
      } else {
        EXPECT_EQ(read_whole("target"), "precious");
      }
      struct stat st;
      // lstat looks at the link and not at what it leads to, so it also finds the dangling one.
      EXPECT_EQ(lstat(path("link").c_str(), &st), 0) << "the link itself stays";
    }
  }
}

// The counterpart of the test above: the refusal depends on the flag, and an open without it reads
// the target through the link.
TEST_F(NoFollow, WithoutTheFlagALinkIsFollowedAsBefore) {
  make_file("target", "precious");
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  HANDLE h = open("link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "precious");
  CloseHandle(h);
}

TEST_F(NoFollow, AFileOfItsOwnAndLinksInTheFoldersOpenAsUsual) {
  make_file("real", "data");
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  // A link to a folder, used below in the middle of a path.
  ASSERT_EQ(symlink(path("folder").c_str(), path("via").c_str()), 0);
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS}) {
    SCOPED_TRACE(disposition);
    HANDLE h = open("real", GENERIC_READ | GENERIC_WRITE, 0, disposition, FILE_FLAG_OPEN_REPARSE_POINT);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // The flag concerns the last component only. The link "via" is followed as a folder, and the new
  // file ends up in the real one.
  HANDLE h = open("via/new", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(exists("folder/new"));
}

using TempFile = PlatformTest;

// Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole string comes
// back. "a/b.csf" gives "b.csf".
std::string base_name(const std::string& p) { return p.substr(p.find_last_of('/') + 1); }

TEST_F(TempFile, NamesCannotBeForeseenAndTheFilesAreTheOwnersAlone) {
  // With nothing masked out, the mode 0600 checked below has to come from the call itself. The
  // umask belongs to the whole process, so the old one is put back after the loop.
  const mode_t old = umask(0);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    char name[MAX_PATH] = {};
    HANDLE h = CreateTempFileA(dir().c_str(), ".csf", GENERIC_READ | GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string full = name;
    EXPECT_EQ(full.substr(0, dir().size() + 1), dir() + "/");
    const std::string base = base_name(full);
    // 32 characters of name and 4 of the extension ".csf".
    ASSERT_EQ(base.size(), 36u) << base;
    // The first character that is not a lower-case hex digit must be the dot at index 32.
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), 32u) << base;
    EXPECT_EQ(base.substr(32), ".csf");
    names.insert(base);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "even with umask 0";
    EXPECT_EQ(st.st_size, 0);
    // The share mode holds: no sharing asked, so no second open.
    EXPECT_EQ(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_TRUE(CloseHandle(h));
  }
  umask(old);
  // The set drops duplicates, so 50 entries mean 50 different names.
  EXPECT_EQ(names.size(), 50u) << "every name is new";
}

TEST_F(TempFile, FolderFormsAndFailures) {
  char name[MAX_PATH] = {};
  // With a trailing separator of either kind, or without one.
  for (const std::string& folder : {dir() + "/", dir() + "\\", dir()}) {
    SCOPED_TRACE(folder);
    HANDLE h = CreateTempFileA(folder.c_str(), "", GENERIC_WRITE, 0, 0, name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The folder is kept as it was given, even with a backslash at its end.
    EXPECT_EQ(std::string(name).substr(0, folder.size()), folder);
    // The same length for all three forms: a separator is added only where the folder lacks one.
    EXPECT_EQ(std::string(name).size(), dir().size() + 1 + 32);
  }
  EXPECT_EQ(CreateTempFileA(path("missing").c_str(), ".csf", GENERIC_WRITE, 0, 0, name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The folder has 231 characters; a separator, 32 characters of name and 4 of extension make 268,
  // over the limit of 259. It does not exist either, so the length must be checked first.
  const std::string deep = "/" + std::string(230, 'a');
  EXPECT_EQ(CreateTempFileA(deep.c_str(), ".csf", GENERIC_WRITE, 0, 0, name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(CreateTempFileA(nullptr, ".csf", GENERIC_WRITE, 0, 0, name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The folder worked in the loop above, so the disk-full error is the injected one.
  win32test_fail("CreateTempFileA", 1, ERROR_DISK_FULL);
  EXPECT_EQ(CreateTempFileA(dir().c_str(), ".csf", GENERIC_WRITE, 0, 0, name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

}  // namespace
}  // namespace platform_test
