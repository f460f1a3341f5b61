// FindFirstFileA, FindNextFileA and FindClose.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform_test.h"

namespace platform_test {
namespace {

using Find = PlatformTest;

// Every name a search finds, sorted; empty with the error when none.
std::vector<std::string> find_all(const std::string& pattern, DWORD* error = nullptr) {
  // Collects the names of one search, and reports through error either why it found nothing or
  // what ended the listing.
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = GetLastError();
    return names;
  }
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileA(h, &data));
  // Read before FindClose, which could change the last error. After a complete listing it is
  // ERROR_NO_MORE_FILES.
  if (error != nullptr) *error = GetLastError();
  EXPECT_TRUE(FindClose(h));
  // Directory order is not fixed, so the names are sorted to compare with a literal list. The sort
  // goes by byte value, which puts MEMO.txt before memo.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Find, NamesMatchTheLastComponentWithoutCase) {
  for (const char* name : {"memo.dss", "memo.DS2", "MEMO.txt", "memo", "memo.x.dss", "memorandum.dss", "other.dss"}) {
    make_file(name, "x");
  }
  DWORD error = 0;
  // The pattern "memo.*" also takes "memo", which has no dot at all, as Windows does. It leaves
  // out memorandum.dss, where the stem goes on.
  EXPECT_EQ(find_all(path("memo.*"), &error),
            (std::vector<std::string>{"MEMO.txt", "memo", "memo.DS2", "memo.dss", "memo.x.dss"}));
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  EXPECT_EQ(find_all(path("memo.ds?")), (std::vector<std::string>{"memo.DS2", "memo.dss"}));
  EXPECT_EQ(find_all(path("*.dss")),
            (std::vector<std::string>{"memo.dss", "memo.x.dss", "memorandum.dss", "other.dss"}));
  // Every separator of the path is turned round, not just the last, so the folder part has to be
  // understood with backslashes too.
  std::string backslashed = path("memo.dss");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(find_all(backslashed), (std::vector<std::string>{"memo.dss"}));
}

TEST_F(Find, AttributesAndSizeOfWhatIsFound) {
  make_file("data.bin", "12345");
  mkdir(path("data.dir").c_str(), 0777);
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(path("data.bin").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // A pattern without wildcards names one entry, so the search is over after the first result.
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  h = FindFirstFileA(path("data.dir").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FindClose(h));
}

// The error has to tell three cases apart: a folder without a match, a folder that does not exist,
// and a null pattern.
TEST_F(Find, NoMatchNoFolderAndStaleHandles) {
  DWORD error = 0;
  EXPECT_TRUE(find_all(path("nothing.*"), &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(find_all(path("missing/memo.*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA(nullptr, &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  make_file("one", "x");
  HANDLE h = FindFirstFileA(path("one").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindClose(h));
  // The value was valid until the line before, so the refusal depends on the search still being
  // open, both for closing and for going on.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

}  // namespace
}  // namespace platform_test
