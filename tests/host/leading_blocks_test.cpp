// Dictations whose data begins with blocks that hold no frame: the driver's
// own list is taken up again after a crash, and writing into a dictation
// whose blocks hold no frame at all puts nothing before the new audio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "compacted_copy.h"
#include "crash_support.h"
#include "read_support.h"

namespace {

using fixture::Bytes;

using fixture::file_size;

FFD_ERROR write(FFD_HANDLE h, const Bytes& slots) {
  return host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()),
                                const_cast<uint8_t*>(slots.data()));
}

Bytes read_open_sound(FFD_HANDLE h) {
  uint32_t real = 0;
  EXPECT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  return readtest::read_bytes(h, readtest::sound_length(h), 64 * 1024);
}

class HostLeadingBlocks : public ::testing::Test {
 protected:
  host::TemporaryFolder temp_;
};

// A host killed after a delete: its .DIR holds the list of that delete, and
// the next open takes it up, whatever number of empty blocks comes first.
// The delete takes the frames of one whole block, so that no two records
// share a block (a shared block counts twice, and such a list is reset).
TEST_F(HostLeadingBlocks, TheListOfAKilledSessionIsTakenUpAgain) {
  for (const uint32_t leading : {0u, 1u, 3u}) {
    SCOPED_TRACE(leading);
    const std::string path = temp_.file("memo" + std::to_string(leading) + ".dss");
    fixture::LayoutOptions options;
    options.leading_empty_blocks = leading;
    const readtest::Dictation d = readtest::write_dictation(path, readtest::frames_of(0, 40), options);
    uint32_t first = 0;
    while (d.layout[first].block < 1) ++first;
    uint32_t last = first;
    while (d.layout[last + 1].block < 2) ++last;
    ASSERT_TRUE(crash::die_after([&] {
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error);
      uint32_t real = 0;
      return error == FFD_NOERROR && readtest::seek(h, first * 42, &real) == FFD_NOERROR &&
             host::on(h).delete_data((last - first + 1) * 42) == FFD_NOERROR;
    }));
    host::LogCapture log;
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error);
    ASSERT_EQ(error, FFD_NOERROR);
    EXPECT_TRUE(log.has("info", "DSS-file matches with directory file."));
    EXPECT_EQ(read_open_sound(h), fixture::expected_host_data(d.frames, {{0, first - 1}, {last + 1, 39}}));
    // The delete is still the one to undo.
    EXPECT_EQ(host::on(h).undo_last(), FFD_NOERROR);
    EXPECT_EQ(read_open_sound(h), fixture::expected_host_data(d.frames, {{0, 39}}));
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

// A dictation whose only data blocks hold no frame: its sound is empty, and
// the first write lays its blocks right behind them.
TEST_F(HostLeadingBlocks, AFirstWriteBehindBlocksWithoutFramesAddsNoBlockOfItsOwn) {
  for (const uint32_t empty : {1u, 2u}) {
    for (const bool killed_before : {false, true}) {
      SCOPED_TRACE(std::to_string(empty) + (killed_before ? " blocks, after a killed session" : " blocks"));
      const std::string path = temp_.file("empty" + std::to_string(empty) + (killed_before ? "k" : "") + ".dss");
      fixture::LayoutOptions options;
      options.leading_empty_blocks = empty;
      readtest::write_dictation(path, readtest::frames_of(0, 1), options);
      // Only the empty blocks stay.
      const long size = 3 * 512 + static_cast<long>(empty) * 512;
      ASSERT_EQ(truncate(path.c_str(), size), 0);
      if (killed_before) {
        // A session that deleted nothing at the start, which flushes the
        // reset list, and was killed.
        ASSERT_TRUE(crash::die_after([&] {
          FFD_ERROR error = 99;
          const FFD_HANDLE h = host::open_existing(path, &error);
          return error == FFD_NOERROR && host::on(h).delete_data(0) == FFD_NOERROR;
        }));
      }
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error);
      ASSERT_EQ(error, FFD_NOERROR);
      EXPECT_EQ(readtest::sound_length(h), 0u);
      const Bytes sound = fixture::host_slots(fixture::make_frames(0, 20, 100));
      ASSERT_EQ(write(h, sound), FFD_NOERROR);
      EXPECT_EQ(file_size(path), size + 2 * 512) << "20 frames take two blocks, and nothing comes before them";
      EXPECT_EQ(read_open_sound(h), sound);
      EXPECT_EQ(host::close(h), FFD_NOERROR);
      EXPECT_EQ(compact::read_sound(path), sound);
    }
  }
}

}  // namespace
