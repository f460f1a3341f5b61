// ReadFile, WriteFile, SetFilePointer and GetFileSize on open handles.
#include <string>
#include <vector>

#include "platform_test.h"

namespace platform_test {
namespace {

// Checks reads, writes, seeks, truncation and size queries on one open handle against a file of
// 1000 known bytes. Setup builds that file from the repeating alphabet and keeps a copy in memory,
// so a test can compare any range with the matching substring. The open handle is shared state:
// open_data stores it, position asks it where the pointer stands, and teardown closes it if it is
// still set. Several tests seek past 4 GiB, where a position or size no longer fits the 32-bit
// return value and needs the high part.
class FileIo : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>('a' + i % 26);
    make_file("data", content_);
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    PlatformTest::TearDown();
  }
  HANDLE open_data(DWORD access) {
    // The previous value is overwritten without being closed, so a test that opens twice must
    // close the first handle itself.
    handle_ = open("data", access, FILE_SHARE_READ, OPEN_EXISTING);
    return handle_;
  }
  // Moving by zero from the current place reports the pointer without changing it. With no high
  // part, this fails for positions that don't fit 32 bits.
  DWORD position() { return SetFilePointer(handle_, 0, nullptr, FILE_CURRENT); }

  std::string content_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(FileIo, ReadNearAndAtTheEndIsNoFailure) {
  ASSERT_NE(open_data(GENERIC_READ), INVALID_HANDLE_VALUE);
  const struct {
    LONG at;
    DWORD asked;
    DWORD got;
  } cases[] = {
      {0, 512, 512},  {900, 512, 100},  // a short read gives what is there
      {1000, 512, 0},                   // at the end: TRUE with nothing
      {5000, 512, 0},                   // past the end, too
      {10, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SetFilePointer(handle_, c.at, nullptr, FILE_BEGIN), static_cast<DWORD>(c.at));
    // One byte more than the largest request, so that the check at buffer[c.got] stays inside the
    // buffer even when 512 bytes arrive.
    std::vector<char> buffer(513, '#');
    DWORD got = 12345;
    SetLastError(0);
    EXPECT_TRUE(ReadFile(handle_, buffer.data(), c.asked, &got, nullptr)) << c.at;
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(got, c.got) << c.at;
    // The guard is needed for the row at 5000, where substr would throw because the start lies
    // beyond the content.
    if (c.got > 0) {
      EXPECT_EQ(std::string(buffer.data(), got), content_.substr(c.at, c.got));
    }
    EXPECT_EQ(buffer[c.got], '#') << "wrote past what it read";
  }
}

TEST_F(FileIo, ReadWithoutCountPointerStillReadsAndMoves) {
  ASSERT_NE(open_data(GENERIC_READ), INVALID_HANDLE_VALUE);
  char buffer[10] = {};
  EXPECT_TRUE(ReadFile(handle_, buffer, 10, nullptr, nullptr));
  EXPECT_EQ(std::string(buffer, 10), content_.substr(0, 10));
  // The pointer must advance even though the caller did not ask how much was read.
  EXPECT_EQ(position(), 10u);
}

TEST_F(FileIo, TransfersNeedTheAccessTheHandleWasOpenedWith) {
  ASSERT_NE(open_data(GENERIC_READ), INVALID_HANDLE_VALUE);
  // Starting from 7 shows that a refused transfer still sets the count to zero.
  DWORD count = 7;
  EXPECT_FALSE(WriteFile(handle_, "xyz", 3, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  CloseHandle(handle_);

  ASSERT_NE(open_data(GENERIC_WRITE), INVALID_HANDLE_VALUE);
  char buffer[4];
  EXPECT_FALSE(ReadFile(handle_, buffer, 4, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(read_whole("data"), content_);
}

TEST_F(FileIo, WritesLandAtThePointerAndGrowTheFile) {
  ASSERT_NE(open_data(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  DWORD count = 0;
  // Starting at 998, the four bytes replace the last two and add two more, which gives 1002.
  ASSERT_EQ(SetFilePointer(handle_, 998, nullptr, FILE_BEGIN), 998u);
  EXPECT_TRUE(WriteFile(handle_, "WXYZ", 4, &count, nullptr));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(position(), 1002u);
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(handle_, &high), 1002u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(read_whole("data"), content_.substr(0, 998) + "WXYZ");

  // A big transfer makes the round trip whole.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // As 7 is odd, the pattern passes through all 256 byte values before it repeats, so most
  // misplaced or repeated pieces would show up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_EQ(SetFilePointer(handle_, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(WriteFile(handle_, big.data(), static_cast<DWORD>(big.size()), &count, nullptr));
  EXPECT_EQ(count, big.size());
  std::string back(big.size(), '\0');
  ASSERT_EQ(SetFilePointer(handle_, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(ReadFile(handle_, &back[0], static_cast<DWORD>(back.size()), &count, nullptr));
  EXPECT_EQ(count, big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MB.
  EXPECT_TRUE(back == big);
}

TEST_F(FileIo, SetEndOfFileEndsTheFileAtThePointer) {
  ASSERT_NE(open_data(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  char buffer[8];
  DWORD count = 0;
  // The bytes read ahead beyond the new end are gone with it.
  ASSERT_TRUE(ReadFile(handle_, buffer, 8, &count, nullptr));
  ASSERT_EQ(SetFilePointer(handle_, 300, nullptr, FILE_BEGIN), 300u);
  EXPECT_TRUE(SetEndOfFile(handle_));
  EXPECT_EQ(position(), 300u);  // the pointer stays
  EXPECT_EQ(GetFileSize(handle_, nullptr), 300u);
  EXPECT_TRUE(ReadFile(handle_, buffer, 8, &count, nullptr));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(read_whole("data"), content_.substr(0, 300));

  // Past the end the file grows with zeros.
  ASSERT_EQ(SetFilePointer(handle_, 310, nullptr, FILE_BEGIN), 310u);
  EXPECT_TRUE(SetEndOfFile(handle_));
  EXPECT_EQ(read_whole("data"), content_.substr(0, 300) + std::string(10, '\0'));
  ASSERT_EQ(SetFilePointer(handle_, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(SetEndOfFile(handle_));
  EXPECT_EQ(read_whole("data"), "");
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;

  // A handle that may not write, and no handle at all, are refused.
  ASSERT_NE(open_data(GENERIC_READ), INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(SetEndOfFile(handle_));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  win32test_fail("SetEndOfFile", 1, ERROR_IO_DEVICE);
  // The handle is invalid too, but the injected error is the one reported, so the injection is
  // decided before the handle is checked.
  EXPECT_FALSE(SetEndOfFile(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
}

TEST_F(FileIo, SetFilePointerWithoutHighPartIsSigned32Bit) {
  ASSERT_NE(open_data(GENERIC_READ), INVALID_HANDLE_VALUE);
  const struct {
    LONG distance;
    DWORD method;
    DWORD result;  // INVALID_SET_FILE_POINTER: fails, with `error`
    DWORD error;
  } cases[] = {
      {10, FILE_BEGIN, 10, 0},
      {-10, FILE_CURRENT, 30, 0},
      {-10, FILE_END, 990, 0},
      {0, FILE_END, 1000, 0},
      {2000, FILE_BEGIN, 2000, 0},  // past the end is allowed
      {-41, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {-1001, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {5, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Every row starts at 40, so -10 from the current place gives 30, while -41 would give -1 and
    // is refused.
    ASSERT_EQ(SetFilePointer(handle_, 40, nullptr, FILE_BEGIN), 40u);
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(handle_, c.distance, nullptr, c.method), c.result) << c.distance << " " << c.method;
    EXPECT_EQ(GetLastError(), c.error) << c.distance << " " << c.method;
    // A failed move leaves the pointer where it was.
    if (c.result == INVALID_SET_FILE_POINTER) {
      EXPECT_EQ(position(), 40u);
    }
  }
}

TEST_F(FileIo, SetFilePointerWithHighPartMovesIn64Bits) {
  ASSERT_NE(open_data(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(handle_, 5, &high, FILE_BEGIN), 5u);  // 4 GiB + 5
  EXPECT_EQ(high, 1);
  high = -1;  // with the low part: -16 as a 64-bit distance
  // 4 GiB + 5 less 16 is 4 GiB - 11, which is 0xFFFFFFF5 with a high part of 0.
  EXPECT_EQ(SetFilePointer(handle_, -16, &high, FILE_CURRENT), 0xFFFFFFF5u);
  EXPECT_EQ(high, 0);

  // The low part may look like the failure answer; the last error tells.
  high = 0;
  // With an error planted first, NO_ERROR afterwards must come from the call. A caller relies on
  // that to tell this position from a failure.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(SetFilePointer(handle_, -1, &high, FILE_BEGIN), 0xFFFFFFFFu);  // -1 low, 0 high: 4 GiB - 1
  EXPECT_EQ(GetLastError(), NO_ERROR);

  // Without a high part the answer must fit 32 bits.
  EXPECT_EQ(SetFilePointer(handle_, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A high part of -1 with a low part of 0 is a distance of -4 GiB, which lies before the start of
  // the file.
  high = -1;
  EXPECT_EQ(SetFilePointer(handle_, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
}

TEST_F(FileIo, GetFileSizeGivesTheHighPartOfBigFiles) {
  ASSERT_NE(open_data(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  LONG high = 1;
  ASSERT_EQ(SetFilePointer(handle_, 1, &high, FILE_BEGIN), 1u);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(handle_, "z", 1, &count, nullptr));  // a sparse file of 4 GiB + 2
  DWORD size_high = 0;
  EXPECT_EQ(GetFileSize(handle_, &size_high), 2u);
  EXPECT_EQ(size_high, 1u);
  // Without a high part the upper half is dropped silently, so 4 GiB + 2 is reported as 2.
  EXPECT_EQ(GetFileSize(handle_, nullptr), 2u);
}

}  // namespace
}  // namespace platform_test
