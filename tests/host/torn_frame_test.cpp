// A dictation whose file ends inside its last frames, as a crash between two
// block writes or a power cut inside one leaves it: the sound ends with the
// last whole frame, every read of it goes through, and writing on after it
// and closing keeps exactly the whole frames and the new ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compacted_copy.h"
#include "read_support.h"

namespace {

using fixture::Bytes;

using fixture::file_size;

// Frames whose bytes, tail included, all lie inside the first `present`
// data bytes of the file.
uint32_t whole_frames(const std::vector<fixture::Frame>& frames, const std::vector<fixture::FrameInfo>& layout,
                      size_t present) {
  uint32_t n = 0;
  for (; n < frames.size(); ++n) {
    const fixture::FrameInfo& at = layout[n];
    const size_t size = frames[n].bytes.size();
    size_t end = static_cast<size_t>(at.block) * 512 + at.offset + size;
    if (at.offset + size > 512) end += 6;  // the tail goes on at byte 6 of the next block
    if (end > present) break;
  }
  return n;
}

struct Row {
  uint8_t id;
  uint32_t frames;
  size_t last_block_bytes;  // of the last block written: 0 drops it
  uint32_t per_block;       // frames per block (0: as many as fit)
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << "id " << int(row.id) << ", " << row.frames << " frames, last block " << row.last_block_bytes;
}

fixture::LayoutOptions layout_of(const Row& row) {
  fixture::LayoutOptions options;
  options.last_block_bytes = row.last_block_bytes;
  if (row.per_block != 0) {
    for (uint32_t f = row.per_block - 1; f + 1 < row.frames; f += row.per_block) options.breaks.push_back({f, 0});
  }
  return options;
}

// Every cut of a few dictations that tears at least one frame: the tail of a
// parted frame never written, a block cut inside its frames or inside the
// tail it begins with.
std::vector<Row> tearing_rows() {
  std::vector<Row> rows;
  const struct {
    uint8_t id;
    uint32_t per_block;
  } kinds[] = {{0, 0}, {4, 0}, {6, 0}, {1, 12}};
  for (const auto& kind : kinds) {
    for (const uint32_t frames : {13u, 26u, 40u}) {
      for (const size_t cut : {size_t{0}, size_t{20}, size_t{100}, size_t{300}}) {
        const Row row{kind.id, frames, cut, kind.per_block};
        const std::vector<fixture::Frame> f = readtest::frames_of(row.id, row.frames);
        const fixture::DataBlocks data = fixture::data_blocks(f, layout_of(row));
        if (whole_frames(f, data.frames, data.bytes.size()) < frames) rows.push_back(row);
      }
    }
  }
  return rows;
}

class HostTornFrame : public ::testing::TestWithParam<Row> {
 protected:
  host::TemporaryFolder temp_;
};

TEST_P(HostTornFrame, TheSoundEndsWithTheLastWholeFrame) {
  const Row& row = GetParam();
  const std::string path = temp_.file("memo.dss");
  const readtest::Dictation d =
      readtest::write_dictation(path, readtest::frames_of(row.id, row.frames), layout_of(row));
  const long size = file_size(path);
  const uint32_t whole = whole_frames(d.frames, d.layout, static_cast<size_t>(size - 3 * 512));
  ASSERT_LT(whole, row.frames) << "the row must tear a frame";
  const Bytes expected = whole == 0 ? Bytes() : fixture::expected_host_data(d.frames, {{0, whole - 1}});
  const uint32_t slot = d.slot_size();

  // Read-only, in the 64 KiB chunks of a host and in small reads.
  FFD_ERROR error = 99;
  FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  ASSERT_EQ(error, FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), whole * slot);
  EXPECT_EQ(readtest::read_bytes(h, whole * slot, 64 * 1024), expected);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_EQ(readtest::read_bytes(h, whole * slot, 3 * slot), expected);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(file_size(path), size) << "a read-only open changes nothing";

  // Writing on at the end: the new frames follow the whole ones, in the open
  // dictation, after the close and in a Save As copy.
  if (row.id == 2 || row.id == 3) return;  // no writer for this coding type
  h = host::open_existing(path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  ASSERT_EQ(readtest::seek(h, whole * slot, &real), FFD_NOERROR);
  // The writer stores frames of the rate's id: 0 at 12000 Hz, also in an id 1 file.
  Bytes more = fixture::host_slots(fixture::make_frames(row.id == 1 ? 0 : row.id, 20, 5000));
  if (!more.empty()) {
    ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(more.size()), more.data()), FFD_NOERROR);
  }
  Bytes all = expected;
  all.insert(all.end(), more.begin(), more.end());
  if (row.last_block_bytes == 0 && d.layout[whole].block + 1 == d.blocks &&
      d.layout[whole].offset + d.frames[whole].bytes.size() > 512) {
    // In the file's own order (what a reset list plays) the torn frame reads
    // whole, its missing tail as zeros, and the new frames follow in step.
    fixture::Frame torn = d.frames[whole];
    const size_t kept = 512 - d.layout[whole].offset;
    std::fill(torn.bytes.begin() + static_cast<long>(kept), torn.bytes.end(), 0);
    Bytes in_order = expected;
    const Bytes s = fixture::host_slot(torn);
    in_order.insert(in_order.end(), s.begin(), s.end());
    in_order.insert(in_order.end(), more.begin(), more.end());
    FFD_ERROR ro_error = 99;
    const FFD_HANDLE ro = host::open_existing(path, &ro_error, FFD_ACCESS_READONLY);
    ASSERT_EQ(ro_error, FFD_NOERROR);
    EXPECT_EQ(readtest::read_bytes(ro, readtest::sound_length(ro), 64 * 1024), in_order) << "the file's own order";
    EXPECT_EQ(host::close(ro), FFD_NOERROR);
  }
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_EQ(readtest::read_bytes(h, static_cast<uint32_t>(all.size()), 64 * 1024), all) << "the open dictation";
  ASSERT_EQ(host::on(h).save_as("copy.dss"), FFD_NOERROR);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(compact::read_sound(path), all) << "the closed dictation";
  EXPECT_EQ(compact::read_sound(temp_.file("copy.dss")), all) << "the Save As copy";
}

INSTANTIATE_TEST_SUITE_P(Rows, HostTornFrame, ::testing::ValuesIn(tearing_rows()));

// A damaged file whose last block, one byte of it present, holds more torn
// frames than the blocks before it add to the sound: the length stays that
// of the frames the file holds (it wrapped to nearly 2^32 ms once, and the
// next insert put the position past the length).
TEST(HostTornFrameDamaged, MoreTornFramesThanSoundLeaveNoSound) {
  host::TemporaryFolder temp;
  const std::string path = temp.file("memo.dss");
  Bytes file(5121, 0);
  const Bytes header = {3, 'd', 's', 's', 1, 0, 1, 0, 3};
  const Bytes block4 = {3, 4, 4, 8, 4, 5, 5, 9, 5, 6, 6, 10, 6, 7, 7, 11};
  const Bytes block8 = {6, 30, 6, 6, 143, 9, 13, 0, 0, 0, 7, 31, 7, 7, 8, 32};
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(block4.begin(), block4.end(), file.begin() + 2048);
  std::copy(block8.begin(), block8.end(), file.begin() + 4608);
  file[5120] = 9;
  fixture::write_file(path, file);

  for (uint32_t access : {FFD_ACCESS_READONLY, FFD_ACCESS_READWRITE}) {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error, access);
    ASSERT_EQ(error, FFD_NOERROR);
    FFD_AUDIO_INFO audio{};
    ASSERT_EQ(host::on(h).get_audio_info(&audio, sizeof audio), FFD_NOERROR);
    // Seven blocks hold at most a few hundred frames.
    EXPECT_LE(readtest::sound_length(h), 7u * 255u * audio.wBlockAlign);
    if (access == FFD_ACCESS_READWRITE) {
      uint32_t real = 0;
      ASSERT_EQ(readtest::seek(h, 3 * audio.wBlockAlign, &real), FFD_NOERROR);
      Bytes more(11u * audio.wBlockAlign, 0x55);
      EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(more.size()), more.data()),
                FFD_NOERROR);
      uint32_t pos = 0;
      ASSERT_EQ(host::on(h).get_current_pos(&pos), FFD_NOERROR);
      EXPECT_LE(pos, readtest::sound_length(h));
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

}  // namespace
