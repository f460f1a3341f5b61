// Win32 errors of calls by name: the missing-file / missing-folder split,
// folders where files are expected, separators and the length limit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform_test.h"

namespace platform_test {
namespace {

// Checks which Win32 error a call by name leaves for each kind of bad path. The fixture sets up
// one file and one folder, which serve as good and bad parents for the paths tried. A table wraps
// five calls as predicates that take a path, so that one loop can hold them all to the same error.
// Other tests cover backslashes and the length limits of a path and of a single name.
// PathFindExtensionA, which works on the text alone, is tested without the fixture.
class PathErrors : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    make_file("file", "x");
    mkdir(path("sub").c_str(), 0777);
  }
};

// Each call, given a path, answers FALSE-like and leaves its last error.
struct NamedCall {
  const char* what;
  std::function<bool(const std::string&)> fails;
};

// The entries are for paths that must fail: on success the delete and the move would change the
// folder, and TRUNCATE_EXISTING would empty the file. An open that succeeds is closed again.
const NamedCall kCalls[] = {
    {"CreateFileA OPEN_EXISTING",
     [](const std::string& p) {
       HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
       if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
       return h == INVALID_HANDLE_VALUE;
     }},
    {"CreateFileA TRUNCATE_EXISTING",
     [](const std::string& p) {
       HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
       if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
       return h == INVALID_HANDLE_VALUE;
     }},
    {"GetFileAttributesA",
     [](const std::string& p) { return GetFileAttributesA(p.c_str()) == INVALID_FILE_ATTRIBUTES; }},
    {"DeleteFileA", [](const std::string& p) { return DeleteFileA(p.c_str()) == FALSE; }},
    {"MoveFileA source", [](const std::string& p) { return MoveFileA(p.c_str(), (p + ".moved").c_str()) == FALSE; }},
};

// If just the last component is missing, the file is not found; if anything before it is missing
// or is not a folder, the path is not found. Five calls with five names make 25 checks.
TEST_F(PathErrors, MissingFileIsFileNotFoundAndMissingFolderIsPathNotFound) {
  const struct {
    std::string name;
    DWORD error;
  } cases[] = {
      {"missing", ERROR_FILE_NOT_FOUND},       {"sub/missing", ERROR_FILE_NOT_FOUND},
      {"nodir/missing", ERROR_PATH_NOT_FOUND}, {"nodir/deeper/missing", ERROR_PATH_NOT_FOUND},
      {"file/missing", ERROR_PATH_NOT_FOUND},  // a file where a folder should be
  };
  for (const NamedCall& call : kCalls) {
    for (const auto& c : cases) {
      SetLastError(0);
      EXPECT_TRUE(call.fails(path(c.name))) << call.what << " " << c.name;
      EXPECT_EQ(GetLastError(), c.error) << call.what << " " << c.name;
    }
  }
}

TEST_F(PathErrors, CreatingInAMissingFolderIsPathNotFound) {
  // These dispositions may create the file, but none of them creates the folder for it.
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    EXPECT_EQ(open("nodir/new", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << disposition;
  }
}

TEST_F(PathErrors, AFolderIsNoFile) {
  for (DWORD access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
      EXPECT_EQ(open("sub", access, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << access << " " << disposition;
    }
  }
  // The delete must refuse the folder and leave it in place, which the attributes confirm.
  EXPECT_FALSE(DeleteFileA(path("sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesA(path("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// To a POSIX file system a backslash is an ordinary character of a name. Without conversion the
// open would create one file called "sub\inner.txt" in the test folder instead of inner.txt in
// sub.
TEST_F(PathErrors, BackslashesSeparateLikeSlashes) {
  std::string windows = path("sub\\inner.txt");
  HANDLE h = CreateFileA(windows.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(exists("sub/inner.txt"));
  EXPECT_FALSE(exists("sub\\inner.txt"));
  EXPECT_EQ(GetFileAttributesA((dir() + "\\sub\\inner.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileA(windows.c_str()));
}

TEST_F(PathErrors, PathsUpTo259CharactersWork) {
  // A folder name that brings the full path to exactly 259 characters.
  const std::string folder = std::string(100, 'd');
  ASSERT_EQ(mkdir(path(folder).c_str(), 0777), 0);
  // The length taken up so far, with the slash that follows. If the folder path has 141
  // characters, used is 142 and the file name gets 117, which adds up to 259.
  const size_t used = path(folder).size() + 1;
  // Keeps the unsigned subtraction below from wrapping to a huge length.
  ASSERT_LT(used, 259u);
  const std::string longest = path(folder) + "/" + std::string(259 - used, 'f');
  ASSERT_EQ(longest.size(), 259u);

  HANDLE h = CreateFileA(longest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(longest.c_str()), FILE_ATTRIBUTE_NORMAL);

  const std::string too_long = longest + "x";
  EXPECT_EQ(CreateFileA(too_long.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // The overlong file does not exist, so ERROR_FILENAME_EXCED_RANGE here also shows that the
  // length is checked before the file is looked for.
  for (const NamedCall& call : kCalls) {
    SetLastError(0);
    EXPECT_TRUE(call.fails(too_long)) << call.what;
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE) << call.what;
  }
  EXPECT_FALSE(exists(folder + "/" + std::string(260 - used, 'f')));
}

TEST_F(PathErrors, AComponentTooLongForTheFileSystemIsOutOfRange) {
  // Short enough for the 259-character limit, too long for one name here.
  const std::string name(256, 'n');
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Working from inside the folder keeps the path down to the 256 characters of the name, under
  // the 259 limit. With the folder in front it could fail for its total length instead.
  ASSERT_EQ(chdir(dir().c_str()), 0);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // Saved before chdir, and checked only after the old working directory, which the whole process
  // shares, is back.
  const DWORD error = GetLastError();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
}

// A null pointer is a bad argument, while an empty string is a path that leads nowhere, so the
// errors differ.
TEST_F(PathErrors, NullAndEmptyPaths) {
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A dot counts only after the last separator of either kind, so "dir.d/noext" has no extension.
// The result includes the dot: "trailing." gives "." and ".hidden" gives the whole name.
TEST(PathFindExtension, PointsAtTheLastDotOfTheFileName) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"memo.dss", ".dss"},
      {"C:\\Dict\\Memo1.DS2", ".DS2"},
      {"/a/b/archive.tar.gz", ".gz"},
      {"noext", ""},
      {"dir.d/noext", ""},
      {"dir.d\\noext", ""},
      {"trailing.", "."},
      {".hidden", ".hidden"},
      {"", ""},
      {"folder.x/", ""},
  };
  for (const auto& c : cases) {
    const char* extension = PathFindExtensionA(c.path);
    ASSERT_NE(extension, nullptr) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
    // Always a pointer into the argument, at its NUL when there is none.
    EXPECT_GE(extension, c.path);
    EXPECT_LE(extension, c.path + strlen(c.path));
  }
  // Null is passed back as null, the one case in which the result does not point into a string.
  EXPECT_EQ(PathFindExtensionA(nullptr), nullptr);
}

}  // namespace
}  // namespace platform_test
