// Reading dictations in their own order through the table, and the queries
// and the seek with their edge cases.
#include <gtest/gtest.h>

#include <cstring>

#include "read_support.h"

namespace {

using readtest::Bytes;
using readtest::Dictation;

// Shared base of the tests: what a test opens through open() stays open until TearDown closes it,
// and each close must answer FFD_NOERROR. TearDown runs before the members are destroyed, so the
// handles are closed before dir_ goes.
class HostRead : public ::testing::Test {
 protected:
  // The checks in open_or_fail are EXPECTs, so a failed open marks the test as failed but still
  // returns and records the handle. Read-only unless the test asks for more.
  FFD_HANDLE open(const std::string& path, uint32_t access = FFD_ACCESS_READONLY) {
    const FFD_HANDLE h = readtest::open_or_fail(path, access);
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (FFD_HANDLE h : handles_) EXPECT_EQ(host::close(h), FFD_NOERROR);
  }

  fixture::TempDir dir_;
  std::vector<FFD_HANDLE> handles_;
};

// One dictation to build and read back: the name goes into the failure trace, the id and frame
// count go to frames_of, and the options decide how the frames are spread over blocks.
struct Layout {
  const char* name;
  uint8_t id;
  uint32_t frames;
  fixture::LayoutOptions options;
};

// Blocks of at most 13 frames, as the block check wants them for every id
// but 2 and 3 when short frames would let more start in a block.
fixture::LayoutOptions thirteen_per_block(uint32_t frames) {
  fixture::LayoutOptions options;
  // Breaks after frames 12, 25, 38 and so on, each the last of a group of 13. For 150 frames the
  // last break is at 142, which leaves frames 143 to 149 as a shorter group.
  for (uint32_t last = 12; last < frames; last += 13) options.breaks.push_back({last, 0});
  return options;
}

// Each layout is read through one handle with three read sizes. The bytes must equal the frames'
// slots in order, so breaks and blocks without frames must leave no trace in what a host gets.
TEST_F(HostRead, WholeDictationInFileOrderWhateverTheReadSize) {
  const Layout layouts[] = {
      {"id 0 with blocks without frames", 0, 200, {0, {{50, 2}, {100, 0}, {120, 1}}, {}, {}, 512}},
      {"id 1, 9- and 41-byte frames", 1, 150, thirteen_per_block(150)},
      {"id 2", 2, 100, {}},
      {"id 3, 4- and 24-byte frames", 3, 300, {}},
      {"id 4 at 8000 Hz", 4, 100, {}},
      {"id 6 at 16000 Hz", 6, 100, {}},
      // Frame 12 is parted: the last block holds only its tail.
      {"last block only a tail", 0, 13, {}},
      {"leading blocks without frames", 0, 30, {2, {}, {}, {}, 512}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const Dictation d = readtest::write_dictation(dir_.file("d.dss"), readtest::frames_of(l.id, l.frames), l.options);
    // The range counts both ends, hence frames - 1. It is built from the frames alone, not from
    // where they lie in the file.
    const Bytes expected = fixture::expected_host_data(d.frames, {{0, l.frames - 1}});
    const FFD_HANDLE h = open(d.path);
    EXPECT_EQ(readtest::sound_length(h), expected.size());

    FFD_AUDIO_INFO info;
    ASSERT_EQ(host::on(h).get_audio_info(&info, sizeof info), FFD_NOERROR);
    EXPECT_EQ(info.wBlockAlign, d.slot_size());

    // One slot at a time, a size that is no multiple of a slot, and a large one. With 42-byte
    // slots the second is 213 bytes: each read delivers 210, and the next must go on at the slot
    // boundary without losing the 3 bytes asked for in vain. The 8400 bytes of the first layout
    // then take 40 reads.
    for (uint32_t chunk : {d.slot_size(), 5 * d.slot_size() + 3, 65536u}) {
      uint32_t real = 1;
      // The previous read size left the position at the end, so every round has to start from 0
      // again.
      ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
      const Bytes got = readtest::read_bytes(h, static_cast<uint32_t>(expected.size()), chunk);
      ASSERT_EQ(got, expected) << "chunk " << chunk;
      EXPECT_EQ(readtest::current_pos(h), expected.size());
      // At the end every further read is empty.
      Bytes more;
      // Starts at 1 so that the 0 checked below must come from the read.
      uint32_t delivered = 1;
      EXPECT_EQ(readtest::read_once(h, chunk, more, &delivered), FFD_NOERROR);
      EXPECT_EQ(delivered, 0u);
    }
  }
}

// Checks the slot byte by byte: the frame first, zeros up to the last byte, then the mark. For the
// short frame of id 1 that is bytes 0 to 8, zeros in 9 to 40 and a 1 in byte 41.
TEST_F(HostRead, SlotsHoldTheFrameThenZerosAndTheMarkOfIdsOneAndThree) {
  struct Case {
    uint8_t id;
    bool short_form;
    size_t frame_size, slot_size;
    uint8_t last_byte;
  } cases[] = {{0, false, 41, 42, 0}, {1, true, 9, 42, 1}, {3, true, 4, 25, 1}, {6, false, 56, 57, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.id));
    const fixture::Frame frame = fixture::make_frame(c.id, 0x01020304, c.short_form);
    ASSERT_EQ(frame.bytes.size(), c.frame_size);
    // Two equal frames, of which one slot is read: the size check then also shows that a request
    // for one slot stops before the second frame.
    const Dictation d = readtest::write_dictation(dir_.file("s.dss"), {frame, frame});
    const FFD_HANDLE h = open(d.path);
    Bytes got;
    ASSERT_EQ(readtest::read_once(h, static_cast<uint32_t>(c.slot_size), got), FFD_NOERROR);
    ASSERT_EQ(got.size(), c.slot_size);
    EXPECT_TRUE(std::equal(frame.bytes.begin(), frame.bytes.end(), got.begin()));
    // Stops before the last byte, which holds the mark. For ids 0 and 6 the frame fills all but
    // that byte, so the loop has nothing to check.
    for (size_t i = c.frame_size; i + 1 < c.slot_size; ++i) EXPECT_EQ(got[i], 0) << i;
    EXPECT_EQ(got.back(), c.last_byte);
  }
}

// A 12000 Hz dictation of 42 frames: 42-byte slots, 24 ms frames, 1008 ms.
class HostQueries : public HostRead {
 protected:
  void SetUp() override {
    d_ = readtest::write_dictation(dir_.file("q.dss"), readtest::frames_of(0, 42));
    h_ = open(d_.path);
  }
  Dictation d_;
  FFD_HANDLE h_ = 0;
};

// Positions are rounded down to a whole slot and held at the length of 1764 bytes (42 slots of
// 42). So 100 gives 84, and 1721, one byte short of slot 41, gives 1680. The largest 32-bit value
// must end at 1764 too, not wrap to a small position.
TEST_F(HostQueries, SeekLandsOnWholeFramesAndStopsAtTheEnd) {
  host::LogCapture log;
  const struct {
    uint32_t seek, real;
  } cases[] = {{100, 84},    {0, 0},       {41, 0},      {42, 42},          {1721, 1680},
               {1722, 1722}, {1764, 1764}, {5000, 1764}, {0xFFFFFFFF, 1764}};
  for (const auto& c : cases) {
    uint32_t real = 7;
    EXPECT_EQ(readtest::seek(h_, c.seek, &real), FFD_NOERROR) << c.seek;
    EXPECT_EQ(real, c.real) << c.seek;
    EXPECT_EQ(readtest::current_pos(h_), c.real) << c.seek;
  }
  EXPECT_TRUE(log.has("info", "msPos >= m_msLength, adjusted to m_msLength"));
}

// The size of a handle is the requested length cut down to whole slots and to what is left behind
// the position: 100 bytes give 84 at position 1680, but only 42 at 1722. Making a handle does not
// read; only the empty ones are read with here.
TEST_F(HostQueries, ReadHandlesAreWholeSlotsClampedAtTheEnd) {
  const struct {
    uint32_t position, length;
    uint32_t size;
  } cases[] = {
      {0, 100, 84},       // two slots of 42
      {0, 41, 0},         // less than a slot
      {0, 1764, 1764},    // all of it
      {0, 100000, 1764},  // more than there is: the rest
      {1680, 100, 84},    // the last two slots
      {1722, 100, 42},    // only one left
      {1764, 84, 0},      // at the end
  };
  for (const auto& c : cases) {
    uint32_t real = 0;
    ASSERT_EQ(readtest::seek(h_, c.position, &real), FFD_NOERROR);
    FFD_READ_INFO* info = nullptr;
    ASSERT_EQ(readtest::get_size_of_data(h_, c.length, &info), FFD_NOERROR);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->RealSizeInBytes, c.size) << c.position << "+" << c.length;
    EXPECT_EQ(info->ValidSizeInBytes, c.size);
    EXPECT_EQ(info->RealStartPos, c.position);
    EXPECT_EQ(info->RealEndPos, c.position + c.size);
    // A read of size 0 succeeds, delivers nothing and leaves the position.
    uint8_t byte = 0x5A;
    if (c.size == 0) {
      EXPECT_EQ(readtest::read_data(h_, info, 0, &byte), FFD_NOERROR);
      EXPECT_EQ(byte, 0x5A);
      EXPECT_EQ(readtest::current_pos(h_), c.position);
    }
  }
}

// Every refused call must leave both the buffer and the position as they were, so that the same
// handle can still do its read afterwards. Position 84 is the start of slot 2, and 84 bytes cover
// slots 2 and 3, the frames in expected.
TEST_F(HostQueries, ReadRefusalsChangeNothing) {
  const Bytes expected = fixture::expected_host_data(d_.frames, {{2, 3}});
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h_, 84, &real), FFD_NOERROR);
  FFD_READ_INFO* info = nullptr;
  ASSERT_EQ(readtest::get_size_of_data(h_, 84, &info), FFD_NOERROR);
  std::vector<uint8_t> buffer(84, 0xEE);
  host::LogCapture log;

  // One byte less than the handle's RealSizeInBytes is enough for a refusal; the read is not
  // shortened to fit.
  EXPECT_EQ(readtest::read_data(h_, info, 83, buffer.data()), FFD_BUFFER_OVERFLOW);
  EXPECT_TRUE(log.has_error(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW RealSizeInBytes > ffdBufferSize"));
  EXPECT_EQ(readtest::read_data(h_, nullptr, 84, buffer.data()), FFD_INVALID_READ_HANDLE);
  EXPECT_EQ(readtest::read_data(h_, info, 84, nullptr), FFD_INVALID_PARAMETER);
  EXPECT_EQ(readtest::read_data(0, info, 84, buffer.data()), FFD_INVALID_HANDLE);
  // A handle whose end was moved behind the buffer's reach.
  FFD_READ_INFO forged = *info;
  // The copy now spans 84 to 210, which is 126 bytes, while its RealSizeInBytes still says 84.
  // Comparing that field with the buffer size would let it pass; the span has to be checked as
  // well.
  forged.RealEndPos += 42;
  EXPECT_EQ(readtest::read_data(h_, &forged, 84, buffer.data()), FFD_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer, std::vector<uint8_t>(84, 0xEE));
  EXPECT_EQ(readtest::current_pos(h_), 84u);

  // The handle still serves its read, once.
  ASSERT_EQ(readtest::read_data(h_, info, 84, buffer.data()), FFD_NOERROR);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), expected);
  EXPECT_EQ(readtest::current_pos(h_), 168u);
  // The handle still starts at 84 but the read moved the position to 168, so using it twice is
  // refused.
  EXPECT_EQ(readtest::read_data(h_, info, 84, buffer.data()), FFD_INVALID_POSITION);
  EXPECT_TRUE(log.has_error(FFD_INVALID_POSITION, "FFD_INVALID_POSITION RealStartPos != m_msCurrentPos"));
  // So does a seek between making a handle and reading with it.
  ASSERT_EQ(readtest::get_size_of_data(h_, 84, &info), FFD_NOERROR);
  ASSERT_EQ(readtest::seek(h_, 0, &real), FFD_NOERROR);
  EXPECT_EQ(readtest::read_data(h_, info, 84, buffer.data()), FFD_INVALID_POSITION);
  EXPECT_EQ(readtest::current_pos(h_), 0u);
}

TEST_F(HostQueries, FormatLengthSizeAndEncryptionFlag) {
  FFD_AUDIO_INFO info;
  // Fills the struct with a pattern so that the bytes the call leaves alone can be told from those
  // it sets to 0.
  std::memset(&info, 0xA5, sizeof info);
  ASSERT_EQ(host::on(h_).get_audio_info(&info, sizeof info), FFD_NOERROR);
  EXPECT_EQ(info.wChannels, 1);
  EXPECT_EQ(info.wBitsPerSample, 0);
  // One 42-byte slot for each 24 ms: 42 * 1000 / 24 = 1750.
  EXPECT_EQ(info.dwAvgBytesPerSec, 1750u);
  EXPECT_EQ(info.dwSamplesPerSec, 12000u);
  EXPECT_EQ(info.wBlockAlign, 42);
  EXPECT_EQ(info.wCodingType, 0x20);
  EXPECT_EQ(info.byReserved1, 0);
  EXPECT_EQ(info.byReserved2, 0);
  EXPECT_EQ(info.byReserved3, 0);
  // Bytes 0 to 3, 18, 19 and 21 are not the driver's.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
  for (size_t i : {0, 1, 2, 3, 18, 19, 21}) EXPECT_EQ(raw[i], 0xA5) << i;

  // The length counts slots as the host gets them, 42 bytes each, not the 41-byte frames stored in
  // the file.
  EXPECT_EQ(readtest::sound_length(h_), 42u * 42u);
  uint32_t size = 0;
  EXPECT_EQ(host::on(h_).get_dictation_file_size(&size), FFD_NOERROR);
  EXPECT_EQ(size, fixture::read_file(d_.path).size());
  FFD_BOOL encrypted = 7;
  EXPECT_EQ(host::on(h_).get_dss_encrypted(&encrypted), FFD_NOERROR);
  EXPECT_EQ(encrypted, 0);

  host::LogCapture log;
  uint8_t granularity[16] = {0x5A};
  EXPECT_EQ(host::on(h_).get_granularity_size(reinterpret_cast<LPGRANULARITY_INFO>(granularity)), FFD_NOT_SUPPORTED);
  EXPECT_EQ(granularity[0], 0x5A);
  EXPECT_TRUE(log.has_error(FFD_NOT_SUPPORTED, "FFDGetGranularitySize() FFD_NOT_SUPPORTED"));
}

// The position is first set to 84, away from the start, so that a seek to 0 that moved before
// refusing its null pointer would show in the last check.
TEST_F(HostQueries, MissingOutPointersAreRefusedAndNothingMoves) {
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h_, 84, &real), FFD_NOERROR);
  host::LogCapture log;
  // All the calls run, in this order, while the list is built; the results are compared only
  // afterwards.
  const FFD_ERROR results[] = {
      host::on(h_).get_current_pos(nullptr),    host::on(h_).get_dictation_file_size(nullptr),
      host::on(h_).get_audio_info(nullptr, 26), host::on(h_).get_sound_data_length(nullptr),
      host::on(h_).get_dss_encrypted(nullptr),  readtest::get_size_of_data(h_, 84, nullptr),
      readtest::seek(h_, 0, nullptr),
  };
  for (FFD_ERROR r : results) EXPECT_EQ(r, FFD_INVALID_PARAMETER);
  EXPECT_TRUE(log.has_error(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdRealPos == NULL"));
  EXPECT_EQ(readtest::current_pos(h_), 84u);
}

// Without a password the open, the queries, the seek and even the making of a read handle succeed;
// read_data is the first call to refuse. It must leave the buffer and the position untouched.
TEST_F(HostRead, EncryptedWithoutPasswordAnswersQueriesButRefusesReads) {
  fixture::Header1 h1;
  h1.selfidentifier = "enc";
  // Only the header marks the dictation as encrypted; the blocks are built from ordinary frames.
  // The refusal therefore has to come from the header, not from data that fails to decode.
  h1.EncryptionInfo[0] = 1;  // AES-128
  h1.EncryptionInfo[1] = 0;
  const fixture::DataBlocks data = fixture::data_blocks(readtest::frames_of(0, 30));
  const std::string path = dir_.file("e.dss");
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers(h1), data.bytes));
  const FFD_HANDLE h = open(path);

  FFD_BOOL encrypted = 0;
  EXPECT_EQ(host::on(h).get_dss_encrypted(&encrypted), FFD_NOERROR);
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(readtest::sound_length(h), 30u * 42u);
  uint32_t real = 0;
  EXPECT_EQ(readtest::seek(h, 100, &real), FFD_NOERROR);
  EXPECT_EQ(real, 84u);
  FFD_READ_INFO* info = nullptr;
  ASSERT_EQ(readtest::get_size_of_data(h, 84, &info), FFD_NOERROR);
  std::vector<uint8_t> buffer(84, 0xEE);
  host::LogCapture log;
  EXPECT_EQ(readtest::read_data(h, info, 84, buffer.data()), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD"));
  EXPECT_EQ(buffer, std::vector<uint8_t>(84, 0xEE));
  EXPECT_EQ(readtest::current_pos(h), 84u);
}

}  // namespace
