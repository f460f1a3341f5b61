// Small reads are served from bytes read ahead: the handle's position, its
// moves and its writes must behave as if every read went to the file.
#include <unistd.h>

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

// The bytes read ahead start small after a move and grow while the reads go
// on in order: reads of every size across the growing fills, and moves into
// and out of them, see the file as it is.
TEST_F(ReadAhead, FillsThatGrowSeeTheFileAsItIs) {
  HANDLE h = open("f.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  size_t at = 0;
  const DWORD sizes[] = {512, 3000, 512, 5000, 1, 9000, 512, 40000, 512, 700, 65535, 512};
  for (int round = 0; round < 3; ++round) {
    for (DWORD size : sizes) {
      if (at >= content_.size()) break;
      EXPECT_EQ(read(h, size), content_.substr(at, size)) << at << " " << size;
      at = std::min(at + size, content_.size());
      EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), at);
    }
    // Back a little (inside what is held), then far away and on from there.
    at = at > 100 ? at - 100 : 0;
    EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN), at);
    EXPECT_EQ(read(h, 512), content_.substr(at, 512));
    at = (round + 1) * 7001;
    EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN), at);
  }
  EXPECT_TRUE(CloseHandle(h));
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

TEST_F(ReadAhead, ChangesThroughAnotherHandleOfTheProcessAreSeenAtOnce) {
  // The reader holds bytes 0 to 64 KiB read ahead; other handles of the
  // same file, one under another name, rewrite and cut what it holds.
  ASSERT_EQ(link(path("f.bin").c_str(), path("other-name").c_str()), 0);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE reader = open("f.bin", GENERIC_READ, share, OPEN_EXISTING);
  HANDLE writer = open("f.bin", GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING);
  HANDLE aside = open("other-name", GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_NE(aside, INVALID_HANDLE_VALUE);
  std::string expected = content_;
  auto write_at = [&](HANDLE h, DWORD at, const std::string& text) {
    SetFilePointer(h, static_cast<LONG>(at), nullptr, FILE_BEGIN);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    expected.replace(at, text.size(), text);
  };
  EXPECT_EQ(read(reader, 512), content_.substr(0, 512));

  // Rewritten in place: seen after a seek inside the held bytes ...
  write_at(writer, 1000, "WXYZ");
  SetFilePointer(reader, 1000, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(reader, 4), "WXYZ");
  // ... and by the next read without a seek, through the other name too.
  write_at(aside, 1010, "abc");
  EXPECT_EQ(read(reader, 10), expected.substr(1004, 10));
  EXPECT_EQ(SetFilePointer(reader, 0, nullptr, FILE_CURRENT), 1014u);

  // Cut short and written anew.
  SetFilePointer(writer, 2000, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(writer));
  expected.resize(2000);
  SetFilePointer(reader, 1990, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(reader, 100), expected.substr(1990));
  write_at(writer, 2000, "new end");
  SetFilePointer(reader, 1990, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(reader, 100), expected.substr(1990));

  // Emptied by another open.
  HANDLE truncating = open("f.bin", GENERIC_WRITE, share, TRUNCATE_EXISTING);
  ASSERT_NE(truncating, INVALID_HANDLE_VALUE);
  SetFilePointer(reader, 0, nullptr, FILE_BEGIN);
  EXPECT_EQ(read(reader, 512), "");
  CloseHandle(truncating);
  CloseHandle(aside);
  CloseHandle(writer);
  CloseHandle(reader);
}

}  // namespace
}  // namespace platform_test
