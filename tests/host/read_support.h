// Reading through the table as a host does, and dictations to read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "host_api.h"

namespace readtest {

// std::mt19937 with 32-bit results (the standard's answers in a
// uint_fast32_t, 64 bits wide here): the same sequence, no narrowing.
using Rng = std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7, 0x9d2c5680u, 15,
                                         0xefc60000u, 18, 1812433253u>;

using fixture::Bytes;

inline FFD_ERROR get_size_of_data(FFD_HANDLE h, uint32_t length, FFD_READ_INFO** info) {
  return host::on(h).get_size_of_data(length, info);
}
inline FFD_ERROR read_data(FFD_HANDLE h, FFD_READ_INFO* info, uint32_t size, void* buffer) {
  return host::on(h).read_data(info, size, buffer);
}
inline FFD_ERROR seek(FFD_HANDLE h, uint32_t position, uint32_t* real) {
  return host::on(h).audio_seek(position, real);
}
inline uint32_t current_pos(FFD_HANDLE h) {
  uint32_t pos = 0xDEADBEEF;
  EXPECT_EQ(host::on(h).get_current_pos(&pos), FFD_NOERROR);
  return pos;
}
inline uint32_t sound_length(FFD_HANDLE h) {
  uint32_t length = 0xDEADBEEF;
  EXPECT_EQ(host::on(h).get_sound_data_length(&length), FFD_NOERROR);
  return length;
}

// Opens an existing dictation that the test needs open: the handle, and a
// failure of the test (naming the path) when the open does not succeed.
inline FFD_HANDLE open_or_fail(const std::string& path, uint32_t access) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, access);
  EXPECT_NE(h, 0u) << path;
  EXPECT_EQ(error, FFD_NOERROR) << path;
  return h;
}

// One read of up to `bytes` at the current position into a buffer of exactly
// the handle's size (so that a write past it shows under ASan); what was
// delivered is appended to `out` on success.
inline FFD_ERROR read_once(FFD_HANDLE h, uint32_t bytes, Bytes& out, uint32_t* delivered = nullptr) {
  FFD_READ_INFO* info = nullptr;
  FFD_ERROR error = get_size_of_data(h, bytes, &info);
  if (error != FFD_NOERROR) return error;
  const uint32_t size = info->RealSizeInBytes;
  std::vector<uint8_t> buffer(std::max<uint32_t>(size, 1), 0xEE);
  error = read_data(h, info, size, buffer.data());
  if (error == FFD_NOERROR) out.insert(out.end(), buffer.begin(), buffer.begin() + size);
  if (delivered != nullptr) *delivered = size;
  return error;
}

// Reads `total` bytes from the current position in reads of `chunk` bytes.
inline Bytes read_bytes(FFD_HANDLE h, uint32_t total, uint32_t chunk) {
  Bytes out;
  while (out.size() < total) {
    uint32_t got = 0;
    const FFD_ERROR error =
        read_once(h, std::min<uint32_t>(chunk, total - static_cast<uint32_t>(out.size())), out, &got);
    EXPECT_EQ(error, FFD_NOERROR) << "at byte " << out.size();
    if (error != FFD_NOERROR || got == 0) break;
  }
  return out;
}

// Frames of one id; ids 1 and 3 mix their two frame sizes.
inline std::vector<fixture::Frame> frames_of(uint8_t id, uint32_t count) {
  std::vector<fixture::Frame> frames;
  for (uint32_t n = 0; n < count; ++n) frames.push_back(fixture::make_frame(id, n, (id == 1 || id == 3) && n % 3 == 1));
  return frames;
}

// A dictation on disk with the frames it was built from and where each lies.
struct Dictation {
  std::string path;
  std::vector<fixture::Frame> frames;
  std::vector<fixture::FrameInfo> layout;
  uint32_t blocks = 0;   // data blocks in the file
  uint32_t leading = 0;  // of them, the blocks without frames before the first one with frames
  uint8_t id = 0;

  uint32_t slot_size() const { return static_cast<uint32_t>(fixture::slot_size(id)); }
  uint32_t ms() const { return fixture::granularity_ms(id); }
  uint32_t frame(uint32_t block, uint32_t index) const { return fixture::frame_number(layout, block, index); }
  std::string dir_path() const { return path.substr(0, path.rfind('.')) + ".DIR"; }
};

inline Dictation write_dictation(const std::string& path, std::vector<fixture::Frame> frames,
                                 const fixture::LayoutOptions& options = {}) {
  const uint8_t id = frames.front().id;
  fixture::Header2 h2;
  h2.byCompressionId = id;
  const fixture::DataBlocks data = fixture::data_blocks(frames, options);
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers({}, h2), data.bytes));
  Dictation d;
  d.path = path;
  d.frames = std::move(frames);
  d.layout = data.frames;
  d.blocks = data.block_count;
  d.leading = options.leading_empty_blocks;
  d.id = id;
  return d;
}

// Writes the directory file of the records beside the dictation, padded with
// a deleted record so that the block count of the list matches the file's
// numbered blocks (leading blocks without frames have no number) and the open
// takes the list over.
inline void write_dir(const Dictation& d, std::vector<fixture::DirEntry> entries) {
  uint32_t blocks = 0;
  for (const fixture::DirEntry& e : entries) blocks += e.EndBlock - e.StartBlock + 1;
  const uint32_t numbered = d.blocks - d.leading;
  ASSERT_LE(blocks, numbered) << "the records span more blocks than the file holds";
  if (blocks < numbered) {
    fixture::DirEntry filler;
    filler.Status = fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED;
    filler.EndBlock = numbered - blocks - 1;
    entries.push_back(filler);
  }
  fixture::write_file(d.dir_path(), fixture::dir_image(entries));
}

}  // namespace readtest
