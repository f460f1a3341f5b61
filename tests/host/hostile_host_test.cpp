// Hosts and folders that do not play by the rules: a short buffer for the
// audio format, a directory file planted far too large or too short, a host
// that closes or edits a dictation from inside the disk-space callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "edit_support.h"
#include "host_api.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

template <typename F>
F slot(int index) {
  return host::driver().slot<F>(index);
}

off_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class HostHostile : public ::testing::Test {
 protected:
  void TearDown() override { win32test_reset(); }

  // 60 frames of id 0: five data blocks.
  fixture::DataBlocks dictation(const std::string& name = "memo.dss", uint32_t frames = 60) {
    return fixture::write_dictation(dir_.file(name), fixture::ordinary_headers(), 0, frames);
  }
  std::string dss() const { return dir_.file("memo.dss"); }
  std::string dir_file() const { return dir_.file("memo.DIR"); }

  FFD_HANDLE open(const std::string& path, uint32_t access = FFD_ACCESS_READWRITE) {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error, access);
    EXPECT_EQ(error, FFD_NOERROR) << path;
    EXPECT_NE(h, 0u) << path;
    return h;
  }

  fixture::TempDir dir_;
};

TEST_F(HostHostile, AudioInfoIntoTooSmallABufferIsRefusedAndWritesNothing) {
  dictation();
  const FFD_HANDLE h = open(dss(), FFD_ACCESS_READONLY);
  ASSERT_NE(h, 0u);
  struct Case {
    uint32_t size;
    FFD_ERROR expected;
  };
  const Case cases[] = {{0, FFD_BUFFER_OVERFLOW},
                        {5, FFD_BUFFER_OVERFLOW},
                        {sizeof(FFD_AUDIO_INFO) - 1, FFD_BUFFER_OVERFLOW},
                        {sizeof(FFD_AUDIO_INFO), FFD_NOERROR},
                        {64, FFD_NOERROR}};
  for (const Case& c : cases) {
    uint8_t buffer[64];
    std::memset(buffer, 0xA5, sizeof buffer);
    host::LogCapture log;
    EXPECT_EQ(slot<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(h, reinterpret_cast<FFD_AUDIO_INFO*>(buffer), c.size),
              c.expected)
        << c.size;
    // Past the record nothing is ever written; a refusal writes nothing at all.
    const size_t untouched_from = c.expected == FFD_NOERROR ? sizeof(FFD_AUDIO_INFO) : 0;
    for (size_t i = untouched_from; i < sizeof buffer; ++i) {
      if (buffer[i] != 0xA5) {
        ADD_FAILURE() << "size " << c.size << ": byte " << i << " written";
        break;
      }
    }
    if (c.expected != FFD_NOERROR) {
      EXPECT_TRUE(log.has_error(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW ffdBufferSize < sizeof(FFD_AUDIO_INFO)"));
    }
  }
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

}  // namespace
