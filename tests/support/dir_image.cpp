// DIR_ENTRY records packed into a directory image, and read back.
#include <ostream>
#include <stdexcept>

#include "dss_fixture.h"

namespace fixture {
namespace {

// Converts directory records to and from their packed 19-byte form, and derives a record from a
// frame layout. Numbers are written and read byte by byte, low byte first, so neither the host's
// byte order nor struct padding matters. dir_image and parse_dir_image use the same field offsets
// and must change together.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

bool operator==(const DirEntry& a, const DirEntry& b) {
  return a.Status == b.Status && a.msStartPos == b.msStartPos && a.StartBlock == b.StartBlock &&
         a.StartFrameBlock == b.StartFrameBlock && a.msEndPos == b.msEndPos && a.EndBlock == b.EndBlock &&
         a.EndFrameBlock == b.EndFrameBlock;
}

std::ostream& operator<<(std::ostream& out, const DirEntry& e) {
  // The one-byte fields are widened to unsigned, since a stream would print a uint8_t as a
  // character.
  return out << "{Status " << unsigned{e.Status} << ", ms " << e.msStartPos << ".." << e.msEndPos << ", start "
             << e.StartBlock << "/" << unsigned{e.StartFrameBlock} << ", end " << e.EndBlock << "/"
             << unsigned{e.EndFrameBlock} << "}";
}

DirEntry dir_entry_for(const std::vector<FrameInfo>& frames, uint32_t first, uint32_t last, uint32_t msGranularity,
                       uint8_t status) {
  // Together the two tests also bound first, and they refuse an empty layout.
  if (first > last || last >= frames.size()) throw std::out_of_range("no such frames");
  DirEntry e;
  e.Status = status;
  // Frames are numbered in the file's own order, so a frame's number times
  // the frame duration is its position there.
  e.msStartPos = first * msGranularity;
  e.StartBlock = frames[first].block;
  e.StartFrameBlock = static_cast<uint8_t>(frames[first].index);
  // This is where the last frame starts, not where it ends: frame 10 at 24 ms gives 240.
  e.msEndPos = last * msGranularity;
  e.EndBlock = frames[last].block;
  // The narrowing loses nothing for a BlockLayout result, which allows 255 frames per block and so
  // indexes up to 254.
  e.EndFrameBlock = static_cast<uint8_t>(frames[last].index);
  return e;
}

Bytes dir_image(const std::vector<DirEntry>& entries, size_t size) {
  // The default image of 65536 bytes takes 3449 records (65531 bytes). When the records fill the
  // image exactly, no zero Status follows them.
  if (entries.size() > size / kDirEntrySize) throw std::length_error("records exceed the image");
  Bytes image(size, 0);
  size_t at = 0;
  for (const DirEntry& e : entries) {
    image[at + 0] = e.Status;
    put32(image, at + 1, e.msStartPos);
    put32(image, at + 5, e.StartBlock);
    image[at + 9] = e.StartFrameBlock;
    put32(image, at + 10, e.msEndPos);
    put32(image, at + 14, e.EndBlock);
    image[at + 18] = e.EndFrameBlock;
    at += kDirEntrySize;
  }
  return image;
}

std::vector<DirEntry> parse_dir_image(const Bytes& image) {
  std::vector<DirEntry> entries;
  // The size test comes first, so image[at] is read only where a whole record remains. A record
  // stored with Status 0 ends the list, even if others follow it.
  for (size_t at = 0; at + kDirEntrySize <= image.size() && image[at] != 0; at += kDirEntrySize) {
    DirEntry e;
    e.Status = image[at + 0];
    e.msStartPos = get32(image, at + 1);
    e.StartBlock = get32(image, at + 5);
    e.StartFrameBlock = image[at + 9];
    e.msEndPos = get32(image, at + 10);
    e.EndBlock = get32(image, at + 14);
    e.EndFrameBlock = image[at + 18];
    entries.push_back(e);
  }
  return entries;
}

}  // namespace fixture
