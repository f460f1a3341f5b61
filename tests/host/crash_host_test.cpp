// Crash safety of editing and closing: a helper process is killed just
// before each disk-changing call of a session, and the dictation left behind
// must open, read whole and hold every frame the host was told was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using readtest::Dictation;

class HostCrash : public ::testing::Test {
 protected:
  void TearDown() override { win32test_reset(); }

  host::TemporaryFolder temp_;
};

// Opens read-only and reads the whole sound in the 64 KiB chunks of a host.
Bytes read_whole_sound(const std::string& path, FFD_ERROR* open_error) {
  FFD_HANDLE h = host::open_existing(path, open_error, FFD_ACCESS_READONLY);
  if (h == 0) return {};
  const uint32_t length = readtest::sound_length(h);
  FFD_READ_INFO* info = nullptr;
  uint32_t total = 0;
  if (readtest::get_size_of_data(h, length, &info) == FFD_NOERROR) total = info->RealSizeInBytes;
  Bytes sound = readtest::read_bytes(h, total, 64 * 1024);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  return sound;
}

TEST_F(HostCrash, AnOpenAndCloseWithoutEditsLeavesTheDictationAsItWas) {
  const std::string path = temp_.file("a.dss");
  Dictation d;
  Bytes original;
  const Bytes expected = fixture::expected_host_data(readtest::frames_of(2, 60), {{0, 59}});
  const unsigned runs = crash::every_crash_point(
      [&] {
        d = readtest::write_dictation(path, readtest::frames_of(2, 60));
        std::remove(d.dir_path().c_str());
        original = fixture::read_file(path);
      },
      [&] {
        FFD_ERROR error = 99;
        FFD_HANDLE h = host::open_existing(path, &error);
        if (h == 0 || error != FFD_NOERROR) return false;
        crash::acknowledge(1);
        return host::close(h) == FFD_NOERROR;
      },
      [&](const crash::Run&) {
        FFD_ERROR error = 99;
        EXPECT_EQ(read_whole_sound(path, &error), expected);
        EXPECT_EQ(error, FFD_NOERROR);
      });
  EXPECT_GT(runs, 1u);  // the session changes the disk at least once
}

}  // namespace
