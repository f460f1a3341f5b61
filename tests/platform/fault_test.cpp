// The fault injection of win32_test.h.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform_test.h"

namespace platform_test {
namespace {

// Tests the hooks that make chosen calls of the Windows-style layer fail, write short, run an
// action first or kill the process before a disk change. A hook is armed with a call number that
// counts from the moment of arming, and it is used up when it fires, so tests often repeat a call
// to show that it works again and that the failure changed nothing. The totals from
// win32test_calls and win32test_disk_changes run on until win32test_reset, which also drops
// pending hooks. Crash tests run their body in a forked child, and the parent then inspects the
// files left on disk.
class Fault : public PlatformTest {};

TEST_F(Fault, TheNthCallFailsAndTheOthersWork) {
  make_file("f", "0123456789");
  HANDLE h = open("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  win32test_fail("ReadFile", 3, ERROR_IO_DEVICE);
  char buffer[2];
  DWORD count = 0;
  std::string read;
  // Each read takes two bytes: "01", "23", the failure, then "45". Had the third call moved the
  // pointer, the last piece would be "67".
  for (int call = 1; call <= 4; ++call) {
    SetLastError(0);
    const BOOL ok = ReadFile(h, buffer, 2, &count, nullptr);
    EXPECT_EQ(ok, call != 3) << call;
    if (ok) {
      read.append(buffer, count);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
      EXPECT_EQ(count, 0u);  // a failing read reads nothing
    }
  }
  EXPECT_EQ(read, "012345");  // the failed call did not move the pointer
  // The injected failure counts as a call as well.
  EXPECT_EQ(win32test_calls("ReadFile"), 4u);
  CloseHandle(h);
}

TEST_F(Fault, InjectedFailuresGiveEachFunctionsFailureAnswer) {
  make_file("f", "abc");
  HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD kError = 1234;
  auto fails = [&](const char* function) {
    // The open above has already called CreateFileA once, so "first" here means the first call
    // after arming.
    win32test_fail(function, 1, kError);
    // Clearing the last error keeps a code left by an earlier step from satisfying the check.
    SetLastError(0);
  };

  fails("CreateFileA");
  EXPECT_EQ(open("g", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kError);
  EXPECT_FALSE(exists("g"));

  fails("WriteFile");
  // The count starts at 9 so that the zero below must come from the failing call.
  DWORD count = 9;
  EXPECT_FALSE(WriteFile(h, "xyz", 3, &count, nullptr));
  EXPECT_EQ(count, 0u);
  fails("SetFilePointer");
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  // The same function works on the next call, and the answer 0 shows that the failed move to 1 had
  // no effect.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u);
  fails("GetFileSize");
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), kError);
  EXPECT_EQ(read_whole("f"), "abc");

  fails("CreateTempFileA");
  char name[MAX_PATH] = {};
  EXPECT_EQ(CreateTempFileA(dir().c_str(), "", GENERIC_WRITE, 0, 0, name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kError);

  fails("DeleteFileA");
  EXPECT_FALSE(DeleteFileA(path("f").c_str()));
  EXPECT_TRUE(exists("f"));
  fails("MoveFileA");
  EXPECT_FALSE(MoveFileA(path("f").c_str(), path("g").c_str()));
  EXPECT_TRUE(exists("f"));
  fails("GetFileAttributesA");
  EXPECT_EQ(GetFileAttributesA(path("f").c_str()), INVALID_FILE_ATTRIBUTES);
  fails("GetDiskFreeSpaceExA");
  EXPECT_FALSE(GetDiskFreeSpaceExA(dir().c_str(), nullptr, nullptr, nullptr));
  char buffer[MAX_PATH];
  fails("GetTempPathA");
  EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 0u);
  fails("GetSystemDirectoryA");
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
  fails("GetModuleFileNameA");
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), kError);

  fails("CreateFileMappingA");
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
  // The injection was spent on the call above, so an identical call now succeeds and supplies the
  // mapping for the view tests.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  fails("MapViewOfFile");
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  fails("FlushViewOfFile");
  EXPECT_FALSE(FlushViewOfFile(view, 0));
  fails("UnmapViewOfFile");
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(view));  // the view stayed mapped
  EXPECT_TRUE(CloseHandle(mapping));

  fails("GetProcessHeap");
  EXPECT_EQ(GetProcessHeap(), nullptr);
  fails("HeapAlloc");
  // GetProcessHeap's own injection is already used up, so the null here can only come from
  // HeapAlloc.
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 16), nullptr);
  void* block = HeapAlloc(GetProcessHeap(), 0, 16);
  fails("HeapFree");
  EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, block));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));  // still live after the failed free

  UUID uuid;
  RPC_CSTR text = nullptr;
  fails("UuidCreate");
  // This family returns its status directly, so the injected code is the return value and not the
  // last error.
  EXPECT_EQ(UuidCreate(&uuid), static_cast<RPC_STATUS>(kError));
  fails("UuidToStringA");
  EXPECT_NE(UuidToStringA(&uuid, &text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(UuidToStringA(&uuid, &text), RPC_S_OK);
  fails("RpcStringFreeA");
  EXPECT_NE(RpcStringFreeA(&text), RPC_S_OK);
  // The failed free must leave the pointer in place, or the string could not be released by the
  // second call.
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);

  fails("DriverCallback");
  EXPECT_FALSE(DriverCallback(reinterpret_cast<DWORD_PTR>(&Sleep), DCB_FUNCTION, nullptr, 0, 0, 0, 0));
  EXPECT_EQ(GetLastError(), kError);

  // The close comes last because the earlier steps still need the handle.
  fails("CloseHandle");
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), kError);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);  // left open and valid
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Fault, SeveralInjectionsMayBePending) {
  // Both numbers count from here, so the second and the fourth allocations fail, not the second
  // and the one four after it.
  win32test_fail("HeapAlloc", 2, ERROR_NOT_ENOUGH_MEMORY);
  win32test_fail("HeapAlloc", 4, ERROR_OUTOFMEMORY);
  win32test_fail("GetFileAttributesA", 1, ERROR_ACCESS_DENIED);
  std::vector<DWORD> errors;
  for (int call = 1; call <= 5; ++call) {
    SetLastError(0);
    void* block = HeapAlloc(GetProcessHeap(), 0, 8);
    // The error is taken before HeapFree runs, as that call could change it.
    errors.push_back(block == nullptr ? GetLastError() : 0);
    HeapFree(GetProcessHeap(), 0, block);
  }
  EXPECT_EQ(errors, (std::vector<DWORD>{0, ERROR_NOT_ENOUGH_MEMORY, 0, ERROR_OUTOFMEMORY, 0}));
  // This injection stayed pending through all the HeapAlloc calls, since each function has its own
  // count.
  EXPECT_EQ(GetFileAttributesA(dir().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesA(dir().c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Fault, AnActionRunsJustBeforeTheNthCallWhichThenGoesOn) {
  struct Seen {
    std::string dir;
    int runs = 0;
    bool existed = false;
  } seen{dir()};
  make_file("f", "abc");
  // The action reaches its state through the context pointer, so `seen` has to live for as long as
  // the hook may still fire.
  win32test_before(
      "DeleteFileA", 2,
      [](void* context) {
        auto* s = static_cast<Seen*>(context);
        ++s->runs;
        // The action may call the layer itself, and sees the state just
        // before the call.
        s->existed = GetFileAttributesA((s->dir + "/f").c_str()) != INVALID_FILE_ATTRIBUTES;
      },
      &seen);
  // Deleting a missing file fails by itself but still counts as the first call, which makes the
  // next delete the second.
  EXPECT_FALSE(DeleteFileA(path("missing").c_str()));
  EXPECT_EQ(seen.runs, 0);
  EXPECT_TRUE(DeleteFileA(path("f").c_str()));
  EXPECT_EQ(seen.runs, 1);
  // The file was still there when the action looked, though the delete went on to succeed.
  EXPECT_TRUE(seen.existed);
  EXPECT_FALSE(exists("f"));
  make_file("f", "abc");
  EXPECT_TRUE(DeleteFileA(path("f").c_str()));
  EXPECT_EQ(seen.runs, 1) << "an action runs once";

  // With a failure due on the same call, the action runs and the call fails.
  make_file("f", "abc");
  // Three deletes have been made by now, yet 1 means the next one, because the count starts anew
  // with each arming.
  win32test_before(
      "DeleteFileA", 1, [](void* context) { ++static_cast<Seen*>(context)->runs; }, &seen);
  win32test_fail("DeleteFileA", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA(path("f").c_str()));
  EXPECT_EQ(seen.runs, 2);
  EXPECT_TRUE(exists("f"));

  // Reset drops actions that are still pending.
  win32test_before(
      "Sleep", 1, [](void* context) { ++static_cast<Seen*>(context)->runs; }, &seen);
  // The Sleep below would be the hook's first call, so an unchanged run count proves that the
  // reset removed it.
  win32test_reset();
  Sleep(0);
  EXPECT_EQ(seen.runs, 2);
}

TEST_F(Fault, CountsCallsFromEveryThreadUntilReset) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) GetFileAttributesA("/");
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads make 100 calls each. A counter without synchronisation could lose some and fall
  // short of 400.
  EXPECT_EQ(win32test_calls("GetFileAttributesA"), 400u);
  // A known function that has not been called answers 0, whereas an unknown name aborts.
  EXPECT_EQ(win32test_calls("CreateFileA"), 0u);
  Sleep(0);
  EXPECT_EQ(win32test_calls("Sleep"), 1u);

  win32test_fail("DeleteFileA", 1, ERROR_ACCESS_DENIED);
  // The pretended free space is part of what the reset must clear; it is checked at the end of the
  // test.
  win32test_set_free_space(42);
  win32test_reset();
  EXPECT_EQ(win32test_calls("GetFileAttributesA"), 0u);
  make_file("f");
  EXPECT_TRUE(DeleteFileA(path("f").c_str()));  // the injection is gone
  ULARGE_INTEGER available;
  ASSERT_TRUE(GetDiskFreeSpaceExA(dir().c_str(), &available, nullptr, nullptr));
  EXPECT_NE(available.QuadPart, 42u);
}

TEST_F(Fault, AnInjectionFiresForExactlyOneCallAmongThreads) {
  // Call 150 of 400 falls while several threads may be running, and which of them meets it depends
  // on scheduling. Only the total of one failure is certain.
  win32test_fail("GetFileAttributesA", 150, ERROR_GEN_FAILURE);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (GetFileAttributesA("/") == INVALID_FILE_ATTRIBUTES) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(Fault, AShortWriteMovesWhatFitsThenFailsAndOthersWork) {
  make_file("f", "");
  HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Short writes and plain failures count WriteFile calls together.
  win32test_short_write(2, 3, ERROR_DISK_FULL);
  win32test_fail("WriteFile", 3, ERROR_IO_DEVICE);
  // The arguments are the call number, the bytes to let through and the error to report.
  win32test_short_write(4, 99, ERROR_GEN_FAILURE);  // more than asked: all of it, then the failure
  // `error` is compared only for the rows that fail.
  struct Row {
    const char* data;
    BOOL ok;
    DWORD count;
    DWORD error;
  };
  const Row rows[] = {{"ab", TRUE, 2, 0},
                      {"cdefg", FALSE, 3, ERROR_DISK_FULL},
                      {"hij", FALSE, 0, ERROR_IO_DEVICE},
                      {"kl", FALSE, 2, ERROR_GEN_FAILURE},
                      {"mn", TRUE, 2, 0}};
  for (const Row& row : rows) {
    SetLastError(0);
    // A starting value of 77 shows that every call sets the count, even one that writes nothing.
    DWORD count = 77;
    EXPECT_EQ(WriteFile(h, row.data, static_cast<DWORD>(strlen(row.data)), &count, nullptr), row.ok) << row.data;
    EXPECT_EQ(count, row.count) << row.data;
    if (!row.ok) {
      EXPECT_EQ(GetLastError(), row.error) << row.data;
    }
  }
  // The position moved past exactly what was written.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 9u);
  CloseHandle(h);
  EXPECT_EQ(read_whole("f"), "abcdeklmn");
  EXPECT_EQ(win32test_calls("WriteFile"), 5u);
}

// Runs `body` in a child armed to die at its nth disk-changing call; answers
// whether it died by SIGKILL.
bool dies_at(unsigned nth, const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // fork copies the parent's counters and pending hooks, so they are cleared first. The order
    // matters, because a reset after win32test_crash_at would disarm it.
    win32test_reset();
    win32test_crash_at(nth);
    body();
    // _exit ends the child here, so it does not carry on with the parent's tests. Coming this far
    // means that the body outlived the crash point.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Only SIGKILL counts, so a child that crashes for another reason is not mistaken for one that
  // reached the point.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(Fault, TheCrashPointKillsJustBeforeTheNthDiskChange) {
  make_file("keep", "0123456789");
  make_file("gone", "x");
  // Disk-changing: the creating open, both writes, the truncation, the
  // delete and the rename; reads, seeks and a plain open are not.
  auto session = [&] {
    HANDLE h = open("new", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);  // 1
    WriteFile(h, "abc", 3, nullptr, nullptr);                             // 2
    WriteFile(h, "", 0, nullptr, nullptr);                                // nothing to write
    HANDLE k = open("keep", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    char buffer[4];
    DWORD count = 0;
    ReadFile(k, buffer, 4, &count, nullptr);
    SetFilePointer(k, 6, nullptr, FILE_BEGIN);
    WriteFile(k, "X", 1, nullptr, nullptr);  // 3
    SetEndOfFile(k);                         // 4
    CloseHandle(k);
    CloseHandle(h);
    DeleteFileA(path("gone").c_str());                      // 5
    MoveFileA(path("new").c_str(), path("moved").c_str());  // 6
  };
  // What the parent should find after a crash at the nth change, that is, with the first nth - 1
  // changes done. `created` tells whether "new" exists, so it turns false again once the file is
  // renamed.
  struct State {
    bool created;
    std::string keep;
    bool gone;
    bool moved;
  };
  // With nth = 4 the child dies before the truncation and "keep" reads "012345X789"; with nth = 5
  // the tail is gone. The second and third rows are alike because they differ only in the content
  // of "new", which is checked separately.
  const State states[] = {{false, "0123456789", false, false}, {true, "0123456789", false, false},
                          {true, "0123456789", false, false},  {true, "012345X789", false, false},
                          {true, "012345X", false, false},     {true, "012345X", true, false},
                          {false, "012345X", true, true}};
  for (unsigned nth = 1; nth <= 7; ++nth) {
    const bool died = dies_at(nth, session);
    // The session makes six changes, so the seventh point is not reached and the child exits
    // normally.
    EXPECT_EQ(died, nth <= 6) << nth;
    const State& state = states[nth - 1];
    EXPECT_EQ(exists("new"), state.created) << nth;
    if (exists("new")) {
      // At nth = 2 the file has been created but the process dies before "abc" is written.
      EXPECT_EQ(read_whole("new"), nth <= 2 ? "" : "abc") << nth;
    }
    EXPECT_EQ(read_whole("keep"), state.keep) << nth;
    EXPECT_EQ(!exists("gone"), state.gone) << nth;
    EXPECT_EQ(exists("moved"), state.moved) << nth;
    // Back to the start for the next point.
    DeleteFileA(path("new").c_str());
    DeleteFileA(path("moved").c_str());
    DeleteFileA(path("keep").c_str());
    make_file("keep", "0123456789");
    // "gone" disappears only in the rounds that get past the fifth change.
    if (!exists("gone")) make_file("gone", "x");
  }

  // The parent counts the same changes and is never armed.
  win32test_reset();
  session();
  EXPECT_EQ(win32test_disk_changes(), 6u);
}

TEST_F(Fault, TheCrashPointCountsFromWhenItIsSetAndResetDisarmsIt) {
  EXPECT_TRUE(dies_at(1, [&] {
    // make_file does not count as a change, or the child would die before "a" existed and the
    // check below would fail.
    make_file("a");
    DeleteFileA(path("a").c_str());  // the first change from now: the file stays
  }));
  EXPECT_TRUE(exists("a"));
  // A delete-on-close handle changes the disk when it closes.
  EXPECT_TRUE(dies_at(2, [&] {
    // The creation is change 1 and the deletion at close is change 2, so the child dies with "b"
    // still on disk.
    HANDLE h = open("b", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    CloseHandle(h);
  }));
  EXPECT_TRUE(exists("b"));
  // An injected failure changes nothing and counts nothing.
  EXPECT_FALSE(dies_at(2, [&] {
    win32test_fail("DeleteFileA", 1, ERROR_ACCESS_DENIED);
    DeleteFileA(path("a").c_str());
    // This is the first counted change, since the delete above was made to fail, so the second is
    // not reached.
    DeleteFileA(path("b").c_str());
  }));
  EXPECT_TRUE(exists("a"));
  EXPECT_FALSE(dies_at(1, [&] {
    // Setting the point to 0 disarms it, and the delete that follows goes through.
    win32test_crash_at(0);
    DeleteFileA(path("a").c_str());
  }));
  EXPECT_FALSE(dies_at(1, [&] {
    win32test_reset();
    make_file("c");
  }));
}

TEST(FaultDeath, UnknownOrInfallibleNamesAbort) {
  EXPECT_DEATH(win32test_fail("ReadFileA", 1, 5), "unknown function");
  // Sleep is known to the layer and its calls are counted, but it returns nothing that could
  // signal a failure.
  EXPECT_DEATH(win32test_fail("Sleep", 1, 5), "no failure answer");
  EXPECT_DEATH(win32test_calls("Nope"), "unknown function");
}

}  // namespace
}  // namespace platform_test
