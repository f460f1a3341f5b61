// Every call that takes a handle refuses one that is not live, and never
// follows it.
#include <functional>
#include <thread>
#include <vector>

#include "platform_test.h"

namespace platform_test {
namespace {

// Passes dead, foreign and wrong-kind values to the calls that take a handle, and expects each to
// fail with ERROR_INVALID_HANDLE. The calls sit in two tables, one for file handles and one for
// mappings, whose entries turn the different failure results into one bool. The tests loop over
// these tables with closed handles, arbitrary addresses and live handles of the other kind. The
// last ones check that a closed value is not issued again at the next open, and that a close takes
// effect whichever thread makes it.
class Handles : public PlatformTest {};

// The name in what goes into the failure messages and also serves as a key: some loops compare it
// to leave out CreateFileMappingA.
struct HandleCall {
  const char* what;
  std::function<bool(HANDLE)> fails;  // true when the call answered failure
};

const HandleCall kFileCalls[] = {
    {"ReadFile",
     [](HANDLE h) {
       char buffer[4];
       // Starts at 1 so that a 0 afterwards proves the failed call cleared the count itself.
       DWORD count = 1;
       return !ReadFile(h, buffer, sizeof buffer, &count, nullptr) && count == 0;
     }},
    {"WriteFile",
     [](HANDLE h) {
       DWORD count = 1;
       return !WriteFile(h, "abcd", 4, &count, nullptr) && count == 0;
     }},
    {"SetFilePointer", [](HANDLE h) { return SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; }},
    {"GetFileSize", [](HANDLE h) { return GetFileSize(h, nullptr) == INVALID_FILE_SIZE; }},
    {"CreateFileMappingA",
     [](HANDLE h) { return CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, 4096, nullptr) == nullptr; }},
};

const HandleCall kMappingCalls[] = {
    {"MapViewOfFile", [](HANDLE h) { return MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0) == nullptr; }},
};

TEST_F(Handles, HandlesThatAreNotLiveFailWithInvalidHandle) {
  HANDLE closed = open("closed", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));
  HANDLE closed_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(closed_mapping, nullptr);
  ASSERT_TRUE(CloseHandle(closed_mapping));
  // Its address is passed as a handle, and the check at the end of the test shows that no call
  // wrote through it.
  int on_stack = 0;

  // The closed entries were real handles once, and the process heap is a live handle that belongs
  // to neither table.
  std::vector<std::pair<const char*, HANDLE>> bad_handles = {
      {"NULL", nullptr},
      {"closed file", closed},
      {"closed mapping", closed_mapping},
      {"never issued", reinterpret_cast<HANDLE>(uintptr_t{0x7ffe12345678})},
      {"stack address", &on_stack},
      {"process heap", GetProcessHeap()},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
  };

  for (const HandleCall& call : kFileCalls) {
    for (const auto& bad : bad_handles) {
      // CreateFileMappingA reads INVALID_HANDLE_VALUE as "no file".
      if (bad.second == INVALID_HANDLE_VALUE && std::string(call.what) == "CreateFileMappingA") continue;
      // Each round expects the same code, so without the reset a call that set no error would pass
      // on the one left by the round before.
      SetLastError(0);
      EXPECT_TRUE(call.fails(bad.second)) << call.what << " " << bad.first;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call.what << " " << bad.first;
    }
  }
  for (const HandleCall& call : kMappingCalls) {
    for (const auto& bad : bad_handles) {
      SetLastError(0);
      EXPECT_TRUE(call.fails(bad.second)) << call.what << " " << bad.first;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call.what << " " << bad.first;
    }
  }
  for (const auto& bad : bad_handles) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad.second)) << bad.first;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << bad.first;
  }
  EXPECT_EQ(on_stack, 0);
}

TEST_F(Handles, AHandleOfTheOtherKindIsInvalid) {
  HANDLE file = open("f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  for (const HandleCall& call : kFileCalls) {
    if (std::string(call.what) == "CreateFileMappingA") continue;
    EXPECT_TRUE(call.fails(mapping)) << call.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call.what;
  }
  EXPECT_TRUE(kMappingCalls[0].fails(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Both still work as what they are.
  EXPECT_EQ(GetFileSize(file, nullptr), 0u);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Handles, SecondCloseFails) {
  HANDLE h = open("f", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A live handle must differ from both failure values, since CreateFileA reports failure with
  // INVALID_HANDLE_VALUE and CreateFileMappingA with null.
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Handles, HandleNumbersAreNotReused) {
  HANDLE first = open("f", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  // Opening the same file again straight after the close is where a reused number would show up.
  HANDLE second = open("f", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_NE(second, first);
  // A stale copy of the first handle cannot reach the second file.
  EXPECT_EQ(GetFileSize(first, nullptr), INVALID_FILE_SIZE);
  CloseHandle(second);
}

// The lookup of the handle used last is cached per thread: a handle that was
// just in use and is then closed, here or by another thread, is refused
// like any other, and a handle added meanwhile is looked up afresh.
TEST_F(Handles, AHandleJustUsedIsRefusedOnceClosedByAnyThread) {
  for (const bool other_thread : {false, true}) {
    // Each round needs a file name of its own, because CREATE_NEW fails on a file that exists.
    HANDLE h = open(other_thread ? "t" : "s", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const HandleCall& call : kFileCalls) {
      // CreateFileMappingA refuses even a live file, so it cannot serve as a call that works while
      // the handle is open. The loop after the close does include it, as a closed handle must be
      // reported first.
      if (std::string(call.what) == "CreateFileMappingA") continue;
      // ReadFile on the empty file succeeds with 0 bytes, which does not count as a failure here.
      EXPECT_FALSE(call.fails(h)) << call.what << " while open";
    }
    if (other_thread) {
      BOOL closed = FALSE;
      // The join makes sure that the close is complete, and its result written, before this thread
      // goes on.
      std::thread([&] { closed = CloseHandle(h); }).join();
      EXPECT_TRUE(closed);
    } else {
      EXPECT_TRUE(CloseHandle(h));
    }
    for (const HandleCall& call : kFileCalls) {
      SetLastError(0);
      EXPECT_TRUE(call.fails(h)) << call.what << (other_thread ? " closed by another thread" : " closed");
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call.what;
    }
  }
  // Two handles used in turn each reach their own file.
  HANDLE a = open("a", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  HANDLE b = open("b", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(a, "aaaa", 4, &n, nullptr));
  EXPECT_TRUE(WriteFile(b, "bb", 2, &n, nullptr));
  // The sizes differ, 4 and 2, so an answer taken from the other handle's file would be noticed.
  EXPECT_EQ(GetFileSize(a, nullptr), 4u);
  EXPECT_EQ(GetFileSize(b, nullptr), 2u);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
}

}  // namespace
}  // namespace platform_test
