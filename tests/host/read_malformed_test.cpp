// Reading damaged or unusual dictations: every read answers, none reads
// outside a buffer (the suite also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include "read_support.h"

namespace {

using readtest::Bytes;
using readtest::Dictation;

class HostReadMalformed : public ::testing::Test {
 protected:
  FFD_HANDLE open(const std::string& path, uint32_t access = FFD_ACCESS_READONLY) {
    const FFD_HANDLE h = readtest::open_or_fail(path, access);
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (FFD_HANDLE h : handles_) host::close(h);
  }
  // Reads `slots` slots at slot `at`; the result and what was delivered.
  FFD_ERROR read_at(FFD_HANDLE h, uint32_t at, uint32_t slots, uint32_t slot_size, Bytes* got = nullptr) {
    uint32_t real = 0;
    EXPECT_EQ(readtest::seek(h, at * slot_size, &real), FFD_NOERROR);
    EXPECT_EQ(real, at * slot_size);
    Bytes out;
    const FFD_ERROR error = readtest::read_once(h, slots * slot_size, out);
    if (got != nullptr) *got = out;
    // A failed read leaves the position where it was.
    if (error != FFD_NOERROR) {
      EXPECT_EQ(readtest::current_pos(h), at * slot_size);
    }
    return error;
  }

  fixture::TempDir dir_;
  std::vector<FFD_HANDLE> handles_;
};

TEST_F(HostReadMalformed, FileEndingInsideAPartedFrame) {
  // 13 frames: the 13th starts in block 0 and its tail block is cut off, so
  // the sound ends with the 12th.
  fixture::LayoutOptions cut;
  cut.last_block_bytes = 0;
  const Dictation d = readtest::write_dictation(dir_.file("t.dss"), readtest::frames_of(0, 13), cut);
  const FFD_HANDLE h = open(d.path);
  ASSERT_EQ(readtest::sound_length(h), 12u * 42u);
  Bytes got;
  EXPECT_EQ(read_at(h, 0, 13, 42, &got), FFD_NOERROR);
  EXPECT_EQ(got, fixture::expected_host_data(d.frames, {{0, 11}}));
}

TEST_F(HostReadMalformed, FrameCountsPastTheBlock) {
  // Counts that the block check lets through but whose frames cannot all
  // start inside the block: 200 frames of 24 bytes, 13 of 56 bytes.
  const struct {
    uint8_t id;
    uint8_t count;
    uint32_t fit;  // frames that start in block 0 and lie in it whole
  } cases[] = {{2, 200, 21}, {6, 13, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.id));
    fixture::LayoutOptions options;
    options.overrides = {{0, 3, c.count}};
    const Dictation d = readtest::write_dictation(dir_.file("c" + std::to_string(c.id) + ".dss"),
                                                  readtest::frames_of(c.id, 40), options);
    const FFD_HANDLE h = open(d.path);
    const uint32_t slot = d.slot_size();
    Bytes got;
    EXPECT_EQ(read_at(h, 0, c.fit, slot, &got), FFD_NOERROR);
    EXPECT_EQ(got, fixture::expected_host_data(d.frames, {{0, c.fit - 1}}));
    host::LogCapture log;
    EXPECT_EQ(read_at(h, 0, c.fit + 1, slot), FFD_INVALID_FORMAT);
    EXPECT_TRUE(log.has_error(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, counted frames run past the data block"));
    // A position further into the counted frames steps past the block.
    log.clear();
    EXPECT_EQ(read_at(h, c.fit + 3, 1, slot), FFD_INVALID_FORMAT);
    EXPECT_TRUE(log.has_error(FFD_INVALID_FORMAT, "FFD_INVALID_FORMAT, frame index runs past the data block"));
  }
}

TEST_F(HostReadMalformed, FrameStartingAtTheLastByteOfItsBlock) {
  // An id 3 frame whose size bit lies in the next block.
  auto block = [](unsigned offset, uint8_t count) {
    fixture::Block b{};
    const unsigned w = (offset << 7) | 0x0F;
    b[0] = static_cast<uint8_t>(w >> 8);
    b[1] = static_cast<uint8_t>(w & 0xFF);
    b[2] = 0xFF;
    b[3] = count;
    b[4] = 0xFF;
    b[5] = 3;
    return b;
  };
  const fixture::Frame first{3, {0xAB, 0x02, 0xCD, 0xEF}};  // 4 bytes: bit 0x02 of byte 1
  const fixture::Frame second = fixture::make_frame(3, 7);
  fixture::Block b0 = block(511, 1);
  b0[511] = first.bytes[0];
  fixture::Block b1 = block(9, 1);
  std::copy(first.bytes.begin() + 1, first.bytes.end(), b1.begin() + 6);
  std::copy(second.bytes.begin(), second.bytes.end(), b1.begin() + 9);
  Bytes data;
  for (fixture::Block* b : {&b0, &b1}) {
    fixture::swap_pairs(*b);
    data.insert(data.end(), b->begin(), b->end());
  }
  fixture::Header2 h2;
  h2.byCompressionId = 3;
  const std::string path = dir_.file("b.dss");
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers({}, h2), data));
  const FFD_HANDLE h = open(path);
  Bytes got;
  EXPECT_EQ(read_at(h, 0, 2, 25, &got), FFD_NOERROR);
  EXPECT_EQ(got, fixture::expected_host_data({first, second}, {{0, 1}}));
}

// Dictations of 240 id 0 frames whose directory file lists the second half
// of the file before the first.
class HostReadMalformedList : public HostReadMalformed {
 protected:
  Dictation write(const fixture::LayoutOptions& options = {}) {
    return readtest::write_dictation(dir_.file("l.dss"), readtest::frames_of(0, 240), options);
  }
  // The first piece runs from block `split_block` to the end, with `extra`
  // frames more than the file holds; the second is the blocks before.
  FFD_HANDLE open_swapped(const Dictation& d, uint32_t extra, uint32_t split_block = 5) {
    const uint32_t split = d.frame(split_block, 0);
    fixture::DirEntry tail = fixture::dir_entry_for(d.layout, split, 239, d.ms());
    tail.msEndPos += extra * d.ms();
    const fixture::DirEntry head = fixture::dir_entry_for(d.layout, 0, split - 1, d.ms());
    readtest::write_dir(d, {tail, head});
    return open(d.path, FFD_ACCESS_READWRITE);
  }
  // The sound is the first `frames` frames of the file, whole.
  void expect_file_order(FFD_HANDLE h, const Dictation& d, uint32_t frames) {
    const uint32_t length = readtest::sound_length(h);
    EXPECT_LE(length, frames * 42);
    EXPECT_GE(length + 42, frames * 42);
    Bytes got;
    EXPECT_EQ(read_at(h, 0, length / 42, 42, &got), FFD_NOERROR);
    EXPECT_EQ(got, fixture::expected_host_data(d.frames, {{0, length / 42 - 1}}));
  }
};

// Lists that play more than the file holds are not taken over: the open
// resets them, and the dictation plays the frames its length scan kept, in
// file order, from the first to the last.
TEST_F(HostReadMalformedList, BlockWithAForeignIdInsideAPiece) {
  // Block 5 carries a TrueSpeech id in a DSS file: the open's length scan
  // stops before it, the list still reaches it.
  fixture::LayoutOptions options;
  options.overrides = {{5, 5, 2}};
  const Dictation d = write(options);
  host::LogCapture log;
  const FFD_HANDLE h = open_swapped(d, 0);
  EXPECT_TRUE(log.has("info", "Dir file records beyond the DSS-file, dir file reseted"));
  expect_file_order(h, d, d.frame(5, 0));
}

TEST_F(HostReadMalformedList, BlockWithAForeignIdAfterAPartedFrame) {
  // The last frame of block 4 is joined from block 5, whose id is foreign.
  fixture::LayoutOptions options;
  options.overrides = {{5, 5, 2}};
  const Dictation d = write(options);
  ASSERT_GT(d.layout[d.frame(5, 0)].offset, 6u) << "block 5 does not start with a tail";
  const FFD_HANDLE h = open_swapped(d, 0, 4);
  expect_file_order(h, d, d.frame(5, 0));
}

TEST_F(HostReadMalformedList, PieceLongerThanTheData) {
  const Dictation d = write();
  // The piece's real frames end with the file's last block.
  ASSERT_EQ(d.layout.back().block + 1, d.blocks);
  const FFD_HANDLE h = open_swapped(d, 20);
  expect_file_order(h, d, 240);
}

}  // namespace
