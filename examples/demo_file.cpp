// A demonstration dictation written from the file layout alone: three header
// blocks, then 512-byte data blocks stored with their byte pairs swapped.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "driver.h"

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kFrame = 41;     // frames of compression id 0
constexpr size_t kFirstByte = 6;  // frames start behind the 6-byte block header

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_digits(uint8_t* p, int a, int b, int c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", a % 100, b % 100, c % 100);
  std::memcpy(p, text, 6);
}

std::vector<uint8_t> header_blocks(unsigned frames) {
  std::vector<uint8_t> h(3 * kBlock, 0xFF);
  uint8_t* h1 = h.data();
  h1[0x00] = 3;  // header blocks
  std::memcpy(h1 + 0x01, "dss", 3);
  put16(h1 + 0x04, 1);
  put16(h1 + 0x06, 1);
  put32(h1 + 0x08, 3);  // licensee
  std::memset(h1 + 0x0C, 0, 20);
  put16(h1 + 0x20, 0xFFFE);  // not an instruction
  const std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  put_digits(h1 + 0x26, t->tm_year, t->tm_mon + 1, t->tm_mday);
  put_digits(h1 + 0x2C, t->tm_hour, t->tm_min, t->tm_sec);
  std::memset(h1 + 0x3E, 0, 6);
  uint8_t* h2 = h.data() + kBlock;
  std::memset(h2, 0, 0x1A8);
  put16(h2 + 0x00, 1);
  h2[0x10] = 0;  // compression id 0: 12000 Hz, 24 ms frames
  put32(h2 + 0x12, frames * 24);
  return h;
}

// Bytes 0 to 5 of a block in working order: the first-frame offset as a bit
// count, the number of frames that start in the block, the compression id.
void block_header(uint8_t* b, size_t first_frame_offset, uint8_t frames) {
  const uint16_t w = static_cast<uint16_t>((first_frame_offset << 7) | 0x0F);
  b[0] = static_cast<uint8_t>(w >> 8);
  b[1] = static_cast<uint8_t>(w & 0xFF);
  b[2] = 0xFF;
  b[3] = frames;
  b[4] = 0xFF;
  b[5] = 0;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *reason = "cannot create " + path;
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    *reason = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool write_demo_dictation(const std::string& path, unsigned frames, std::vector<FramePlace>* places, unsigned* blocks,
                          std::string* reason) {
  std::vector<uint8_t> file = header_blocks(frames);
  places->clear();
  // Frames back to back from byte 6; one that does not fit goes on at byte
  // 6 of the next block, whose first frame then starts behind that tail.
  uint8_t block[kBlock] = {};
  size_t first_offset = kFirstByte;
  size_t pos = kFirstByte;
  uint8_t count = 0;
  auto emit = [&]() {
    block_header(block, first_offset, count);
    for (size_t i = 0; i < kBlock; i += 2) std::swap(block[i], block[i + 1]);
    file.insert(file.end(), block, block + kBlock);
    std::memset(block, 0, sizeof block);
    count = 0;
  };
  for (unsigned n = 0; n < frames; ++n) {
    uint8_t frame[kFrame];
    for (size_t k = 0; k < kFrame; ++k) frame[k] = static_cast<uint8_t>(n * 7 + k);
    frame[0] = static_cast<uint8_t>(n);
    const size_t fit = kBlock - pos < kFrame ? kBlock - pos : kFrame;
    std::memcpy(block + pos, frame, fit);
    places->push_back({static_cast<uint32_t>((file.size() - 3 * kBlock) / kBlock), count});
    ++count;
    pos += fit;
    if (pos == kBlock) {
      emit();
      const size_t tail = kFrame - fit;
      std::memcpy(block + kFirstByte, frame + fit, tail);
      first_offset = pos = kFirstByte + tail;
    }
  }
  if (pos > kFirstByte) emit();
  *blocks = static_cast<unsigned>((file.size() - 3 * kBlock) / kBlock);
  return write_bytes(path, file, reason);
}

bool write_demo_directory(const std::string& path, const DemoPiece* pieces, unsigned count, std::string* reason) {
  std::vector<uint8_t> image(65536, 0);
  for (unsigned i = 0; i < count; ++i) {
    uint8_t* r = image.data() + 19 * i;
    r[0] = pieces[i].status;
    put32(r + 1, pieces[i].ms_start);
    put32(r + 5, pieces[i].start_block);
    r[9] = pieces[i].start_frame;
    put32(r + 10, pieces[i].ms_end);
    put32(r + 14, pieces[i].end_block);
    r[18] = pieces[i].end_frame;
  }
  return write_bytes(path, image, reason);
}
