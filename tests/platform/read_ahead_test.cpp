// Small reads are served from bytes read ahead: the handle's position, its
// moves and its writes must behave as if every read went to the file.
#include <algorithm>
#include <string>

#include "platform_test.h"

namespace platform_test {
namespace {

class ReadAhead : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    content_.resize(200000);
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 31 + i / 256);
    make_file("f.bin", content_);
  }
  std::string read(HANDLE h, DWORD count) {
    std::string out(count, '\0');
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(h, &out[0], count, &done, nullptr));
    out.resize(done);
    return out;
  }
  std::string content_;
};

TEST_F(ReadAhead, PositionsAndMovesAsWithoutIt) {
  HANDLE h = open("f.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read(h, 512), content_.substr(0, 512));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 512u);
  // Back and forth inside the bytes held, and far outside them.
  const DWORD targets[] = {100, 65535, 65536, 70000, 3, 199990, 150000, 0};
  for (DWORD target : targets) {
    EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(target), nullptr, FILE_BEGIN), target);
    EXPECT_EQ(read(h, 512), content_.substr(target, 512)) << target;
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), std::min<DWORD>(target + 512, 200000)) << target;
  }
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_END), 199990u);
  EXPECT_EQ(read(h, 512), content_.substr(199990));
  EXPECT_EQ(read(h, 512), "");
  // A read larger than the read-ahead across what is held.
  SetFilePointer(h, 1000, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(h, 10), content_.substr(1000, 10));
  EXPECT_EQ(read(h, 100000), content_.substr(1010, 100000));
  EXPECT_EQ(read(h, 10), content_.substr(101010, 10));
  CloseHandle(h);
}

TEST_F(ReadAhead, WritesLandAtTheHandlesPosition) {
  HANDLE h = open("f.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read(h, 512), content_.substr(0, 512));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "ABCD", 4, &written, nullptr));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 516u);
  // The bytes held before the write are not served again.
  SetFilePointer(h, 510, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(h, 8), content_.substr(510, 2) + "ABCD" + content_.substr(516, 2));
  SetFilePointer(h, 0, nullptr, FILE_END);
  ASSERT_TRUE(WriteFile(h, "END", 3, &written, nullptr));
  CloseHandle(h);
  std::string expected = content_;
  expected.replace(512, 4, "ABCD");
  EXPECT_EQ(read_whole("f.bin"), expected + "END");
}

TEST_F(ReadAhead, AppendsOfAnotherHandleAreSeenPastWhatIsHeld) {
  HANDLE reader = open("f.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE writer = open("f.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  SetFilePointer(reader, 199900, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(reader, 50), content_.substr(199900, 50));
  SetFilePointer(writer, 0, nullptr, FILE_END);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "tail", 4, &written, nullptr));
  EXPECT_EQ(read(reader, 512), content_.substr(199950) + "tail");
  CloseHandle(writer);
  CloseHandle(reader);
}

}  // namespace
}  // namespace platform_test
