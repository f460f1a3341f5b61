// Frames of each compression id and the slots the host receives for them.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "dss_fixture.h"

namespace fixture {
namespace {

// Makes numbered test frames for each compression id and the fixed-size slots that carry them on
// the host side. The size of a frame follows from its id and, for ids 1 and 3, from one bit in its
// first two bytes, so make_frame sets that bit before it asks frame_size. Most functions refuse an
// id without frames by throwing, while frame_size answers 0.
void require_valid(uint8_t id) {
  if (id == 5 || id > 6) throw std::invalid_argument("no frames for id " + std::to_string(id));
}

}  // namespace

size_t frame_size(uint8_t id, const uint8_t* frame) {
  switch (id) {
    case 0:
    case 4:
      return 41;
    case 1:
      return frame[0] >= 0x80 ? 41 : 9;
    case 2:
      return 24;
    case 3:
      return (frame[1] & 0x02) != 0 ? 4 : 24;
    case 6:
      return 56;
    default:
      return 0;
  }
}

Frame make_frame(uint8_t id, uint32_t number, bool short_form) {
  require_valid(id);
  // Starts at the longest size and is cut at the end. Number 300 (0x012C) gives bytes 2C 01 00 00,
  // then 2D 02 01 01.
  Frame f{id, Bytes(56)};
  for (size_t k = 0; k < f.bytes.size(); ++k) {
    f.bytes[k] = static_cast<uint8_t>((number >> (8 * (k % 4))) + k / 4);
  }
  // Ids 1 and 3 take their size from one bit; set it as asked.
  if (id == 1) f.bytes[0] = short_form ? (f.bytes[0] & 0x7F) : (f.bytes[0] | 0x80);
  if (id == 3) f.bytes[1] = short_form ? (f.bytes[1] | 0x02) : (f.bytes[1] & ~0x02);
  f.bytes.resize(frame_size(id, f.bytes.data()));
  return f;
}

std::vector<Frame> make_frames(uint8_t id, uint32_t count, uint32_t first) {
  std::vector<Frame> frames;
  frames.reserve(count);
  for (uint32_t n = 0; n < count; ++n) frames.push_back(make_frame(id, first + n));
  return frames;
}

size_t slot_size(uint8_t id) {
  require_valid(id);
  if (id == 2 || id == 3) return 25;
  if (id == 6) return 57;
  // One byte more than the full frame: 41 + 1 here for ids 0, 1 and 4. Short frames get the same
  // slot.
  return 42;
}

uint32_t granularity_ms(uint8_t id) {
  require_valid(id);
  switch (id) {
    case 2:
    case 3:
      return 30;
    case 4:
      return 36;
    case 6:
      return 16;
    default:
      return 24;
  }
}

Bytes host_slot(const Frame& frame) {
  Bytes slot(slot_size(frame.id), 0);
  std::copy_n(frame.bytes.begin(), std::min(frame.bytes.size(), slot.size()), slot.begin());
  // Set after the copy, so the mark holds whatever the frame's length.
  if (frame.id == 1 || frame.id == 3) slot.back() = 1;
  return slot;
}

Bytes host_slots(const std::vector<Frame>& frames) {
  Bytes out;
  for (const Frame& f : frames) {
    const Bytes s = host_slot(f);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

}  // namespace fixture
