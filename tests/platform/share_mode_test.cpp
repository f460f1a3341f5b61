// Share modes between handles of one process, between threads racing to
// open, and between processes.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform_test.h"

namespace platform_test {
namespace {

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

class ShareMode : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    make_file("f", "content");
  }
};

TEST_F(ShareMode, SecondOpenMustFitTheFirstsShareModeAndAccess) {
  const struct {
    DWORD access1, share1, access2, share2;
    bool second_opens;
  } cases[] = {
      {RW, SR, W, SRW, false},                           // the first denies writing
      {RW, SR, R, SRW, true},   {RW, SR, R, SR, false},  // the second would deny the first's writing
      {R, SR, R, SR, true},     {R, 0, R, SRW, false},   // share mode 0: nothing else at all
      {R, 0, W, SRW, false},    {R, SRW, W, SRW, true},
      {R, SRW, R, SW, false},  // the second would deny the first's reading
      {W, SW, W, SW, true},     {W, SW, R, SRW, false},
      {RW, SRW, RW, SRW, true}, {0, 0, RW, 0, true},  // no data access takes no part in sharing
      {RW, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    HANDLE first = open("f", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open("f", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    // Closing the first frees the file again.
    CloseHandle(first);
    HANDLE again = open("f", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

TEST_F(ShareMode, RefusedOpenTruncatesAndCreatesNothing) {
  HANDLE holder = open("f", R, SR, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS}) {
    EXPECT_EQ(open("f", RW, SRW, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << disposition;
  }
  EXPECT_EQ(read_whole("f"), "content");
  CloseHandle(holder);
}

TEST_F(ShareMode, RefusedOpenLeavesNoClaimBehind) {
  HANDLE reader = open("f", R, SRW, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Asks to deny everything: refused, and its denial must not linger.
  EXPECT_EQ(open("f", R, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  HANDLE writer = open("f", W, SRW, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  CloseHandle(reader);
}

TEST_F(ShareMode, ExactlyOneOfRacingExclusiveOpensWins) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 25; ++round) {
    std::atomic<int> ready{0};
    std::atomic<int> attempted{0};
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        HANDLE h = open("f", RW, 0, OPEN_EXISTING);
        if (h != INVALID_HANDLE_VALUE) winners.fetch_add(1);
        attempted.fetch_add(1);
        // The winner holds the file until everyone has tried.
        while (attempted.load() < kThreads) {
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
  }
}

// Runs `child` in a forked process and answers its exit status.
template <class F>
int in_child(F child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ShareMode, HoldsAgainstAnotherProcess) {
  HANDLE writer = open("f", RW, SR, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const std::string name = path("f");
  // The child reports the last error of a refused write open, and 100 if a
  // shared read open then fails.
  const int status = in_child([&] {
    HANDLE w = CreateFileA(name.c_str(), W, SRW, nullptr, OPEN_EXISTING, 0, nullptr);
    if (w != INVALID_HANDLE_VALUE) return 0;
    const int refused = static_cast<int>(GetLastError());
    HANDLE r = CreateFileA(name.c_str(), R, SRW, nullptr, OPEN_EXISTING, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE) return 100;
    CloseHandle(r);
    return refused;
  });
  EXPECT_EQ(status, static_cast<int>(ERROR_SHARING_VIOLATION));
  CloseHandle(writer);
}

TEST_F(ShareMode, AnotherProcessesExclusiveOpenLocksUsOutUntilItEnds) {
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const std::string name = path("f");
  const pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = CreateFileA(name.c_str(), R, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const char opened = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!write(to_parent[1], &opened, 1);
    char go;
    (void)!read(to_child[0], &go, 1);
    _exit(0);  // ends without closing: the process's end releases the file
  }
  char opened = 0;
  ASSERT_EQ(read(to_parent[0], &opened, 1), 1);
  ASSERT_EQ(opened, 'y');
  EXPECT_EQ(open("f", R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  waitpid(pid, nullptr, 0);
  HANDLE h = open("f", R, SRW, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

}  // namespace
}  // namespace platform_test
