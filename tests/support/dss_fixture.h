// Builds DSS/DS2 dictations, data blocks and .DIR images byte by byte for the
// tests. Nothing here uses the driver's own code, so a fault in the driver's
// writer cannot hide in the fixtures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlockSize = 512;
using Block = std::array<uint8_t, kBlockSize>;

// ---------------------------------------------------------------- headers

// Two-digit pairs as the digit fields hold them: digits(24, 1, 31) == "240131".
std::string digits(int first, int second, int third);

inline std::array<uint8_t, 22> no_encryption_info() {
  std::array<uint8_t, 22> info;
  info.fill(0xFF);
  return info;
}

// Header block 1. The defaults are those of a new ordinary "a.dss"; the start
// date and time are the creation time for the driver, so tests set them.
struct Header1 {
  uint8_t byNrOfHeaders = 3;
  std::string selfidentifier = "dss";  // exactly 3 bytes
  uint16_t wFormatCode = 1;
  uint16_t wFormatSubCode = 1;
  uint32_t dwLicenseeId = 3;
  uint16_t wInstructionMark = 0xFFFE;
  std::string chStartDate = "240101";  // 6 bytes each
  std::string chStartTime = "000000";
  std::string chEndDate = std::string(6, '\xFF');
  std::string chEndTime = std::string(6, '\xFF');
  std::string chLength = std::string(6, '\0');
  std::array<uint8_t, 22> EncryptionInfo = no_encryption_info();  // at 0x146
};

// Header 1 as the driver makes it for a new file of this name: "dss" 1/1 for
// ".DSS", "ds2" 2/3 for ".DS2", FF FF FF 0xFFFF/1 for any other extension.
Header1 new_file_header1(const std::string& path, bool instruction = false);

struct Header2 {
  uint16_t wHeader2Id = 1;
  uint8_t byCompressionId = 0;
  uint32_t msLength = 0;
};

// 4 at 8000 Hz, 6 at 16000 Hz, 0 at any other rate.
uint8_t compression_id_for_rate(uint32_t samples_per_sec);

// The 512-byte images; change any byte of the result to go off the norm.
Block header1(const Header1& h = {});
Block header2(const Header2& h = {});
Block header3();  // all 0xFF

// Header blocks 1, 2 and 3 of an ordinary dictation.
std::vector<Block> ordinary_headers(const Header1& h1 = {}, const Header2& h2 = {});

// The clock's fields of header 1, 12 digits each: the start date and time,
// which a new file takes from the clock, and the end date and time, which a
// write (and a snapshot store after changes) takes from it.
constexpr size_t kStartStamp = 0x26;
constexpr size_t kEndStamp = 0x32;
constexpr size_t kStampSize = 12;

// The digits of a time in local time, as the fields hold it: "240131093005".
std::string local_stamp(std::time_t t);

// The stamp at `at` (kStartStamp or kEndStamp) of a stored file, as text.
std::string stamp(const Bytes& file, size_t at);

// Whether the stamp at `at` is the local time of a second from `first` to
// `last`, both included.
bool stamped_between(const Bytes& file, size_t at, std::time_t first, std::time_t last);

// The file with the stamp at `at` zeroed: files that the same calls wrote at
// different times compare equal, and nothing else is left out.
Bytes without_stamp(Bytes file, size_t at);

// The 16-byte salt that the Microsoft runtime's generator seeded with `seed`
// gives (16 draws modulo 255): what a salt seeded with the time would be.
Bytes ms_runtime_salt(uint32_t seed);

// ----------------------------------------------------------------- frames

// One coded frame, its bytes in working order.
struct Frame {
  uint8_t id = 0;  // compression id
  Bytes bytes;
};

// Frame size by the first frame bytes: 41 (ids 0, 4), 41 or 9 (id 1), 24
// (id 2), 24 or 4 (id 3), 56 (id 6); 0 for an id that has no frames.
size_t frame_size(uint8_t id, const uint8_t* frame);

// A frame of full size whose bytes 0 to 3 hold `number` little-endian (bytes
// k >= 4 repeat byte k % 4 plus k / 4), except for the bits that set the size:
// bit 0x80 of byte 0 for id 1, bit 0x02 of byte 1 for id 3. `short_form`
// makes the 9-byte frame of id 1 and the 4-byte frame of id 3.
Frame make_frame(uint8_t id, uint32_t number, bool short_form = false);

// Frames first .. first + count - 1 of make_frame.
std::vector<Frame> make_frames(uint8_t id, uint32_t count, uint32_t first = 0);

// Host slot size (wBlockAlign) and frame duration by compression id.
size_t slot_size(uint8_t id);
uint32_t granularity_ms(uint8_t id);

// The slot the host receives for a frame: the frame, zeros, and last byte 1
// for ids 1 and 3.
Bytes host_slot(const Frame& frame);
// The slots of frames one after the other, as a host writes them.
Bytes host_slots(const std::vector<Frame>& frames);

// ------------------------------------------------------------ data blocks

// The working-order block swapped into stored order, or back.
void swap_pairs(Block& block);

// Stored block at `offset` of a file, returned in working order.
Block working_block(const Bytes& file, size_t offset);

// Where a frame starts.
struct FrameInfo {
  uint32_t block = 0;   // block number as the driver counts them
  uint32_t index = 0;   // among the frames that start in that block
  uint32_t offset = 0;  // working byte of the block where it starts
};

struct ByteOverride {
  uint32_t file_block;  // 0 is the first data block in the file
  size_t byte;          // working order
  uint8_t value;
};

// What ends a block early: frame `after_frame` is the last frame that starts
// in its block (its tail, if parted, alone in the next one), and
// `empty_blocks` blocks without frames follow.
struct BlockBreak {
  uint32_t after_frame = 0;
  uint32_t empty_blocks = 0;
};

struct LayoutOptions {
  // Blocks without frames before the first one with frames; they get no number.
  uint32_t leading_empty_blocks = 0;
  std::vector<BlockBreak> breaks;
  std::vector<ByteOverride> overrides;  // applied after the header is formed
  // Called on every block in working order after the overrides, before the
  // swap; the argument is the block's place in the file (0 = first).
  std::function<void(uint32_t file_block, Block& working)> hook;
  // Bytes kept of the last block: 512 keeps it whole, 0 drops it.
  size_t last_block_bytes = kBlockSize;
};

// Lays frames into data blocks as the driver's writer does: back to back from
// byte 6, a frame that does not fit continued at byte 6 of the next block,
// bytes 0 to 5 = (offset << 7) | 0x0F, 0xFF, count, 0xFF, id of the frame
// that opened the block. Emits stored blocks to the sink one block late, so
// that the last can be cut.
class BlockLayout {
 public:
  using Sink = std::function<void(const uint8_t* stored, size_t size)>;

  BlockLayout(LayoutOptions options, Sink sink);

  void add(const Frame& frame) { add(frame.id, frame.bytes.data(), frame.bytes.size()); }
  void add(uint8_t id, const uint8_t* bytes, size_t size);
  void finish();  // completes the last block and hands it to the sink

  const std::vector<FrameInfo>& frames() const { return frames_; }
  uint32_t block_count() const { return blocks_; }  // leading blocks included

 private:
  void open_block(uint8_t id);
  void close_block();
  void emit_empty_blocks(uint32_t count, uint8_t id);
  void emit(Block& working);
  void flush_pending(size_t size);
  uint32_t number_of_current_block() const;

  LayoutOptions options_;
  Sink sink_;
  std::vector<FrameInfo> frames_;
  Block block_{};
  bool open_ = false;
  size_t pos_ = 0;
  uint8_t count_ = 0;
  size_t next_break_ = 0;
  Block pending_{};
  bool has_pending_ = false;
  uint32_t blocks_ = 0;  // blocks completed, leading ones included
  bool finished_ = false;
};

struct DataBlocks {
  Bytes bytes;                    // stored order, to follow the header blocks
  std::vector<FrameInfo> frames;  // by frame number
  uint32_t block_count = 0;       // blocks in `bytes`, leading ones included
};

DataBlocks data_blocks(const std::vector<Frame>& frames, const LayoutOptions& options = {});

// Frame number of frame `index` of block `block`; throws when there is none.
uint32_t frame_number(const std::vector<FrameInfo>& frames, uint32_t block, uint32_t index);

// ----------------------------------------------------------- .DIR images

constexpr size_t kDirEntrySize = 19;
constexpr size_t kDirImageSize = 65536;

constexpr uint8_t DIR_ENTRY_USED = 0x01;
constexpr uint8_t DIR_ENTRY_DELETED = 0x02;
constexpr uint8_t DIR_ENTRY_UNDOABLE = 0x08;

// The Status of a record: a live piece, a deleted one, and one deleted by
// the last pure delete, which an undo makes live again.
constexpr uint8_t kLive = DIR_ENTRY_USED;
constexpr uint8_t kDeleted = DIR_ENTRY_USED | DIR_ENTRY_DELETED;
constexpr uint8_t kUndoable = kDeleted | DIR_ENTRY_UNDOABLE;

struct DirEntry {
  uint8_t Status = DIR_ENTRY_USED;
  uint32_t msStartPos = 0;
  uint32_t StartBlock = 0;
  uint8_t StartFrameBlock = 0;
  uint32_t msEndPos = 0;
  uint32_t EndBlock = 0;
  uint8_t EndFrameBlock = 0;
};

// One record: the piece from frame `start_frame` of block `start_block` to
// frame `end_frame` of block `end_block`, between the two positions.
inline DirEntry dir_entry(uint8_t status, uint32_t start_block, uint8_t start_frame, uint32_t end_block,
                          uint8_t end_frame, uint32_t ms_start = 0, uint32_t ms_end = 0) {
  DirEntry e;
  e.Status = status;
  e.msStartPos = ms_start;
  e.StartBlock = start_block;
  e.StartFrameBlock = start_frame;
  e.msEndPos = ms_end;
  e.EndBlock = end_block;
  e.EndFrameBlock = end_frame;
  return e;
}

bool operator==(const DirEntry& a, const DirEntry& b);
inline bool operator!=(const DirEntry& a, const DirEntry& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, const DirEntry& e);

// The record of frames first..last (frame numbers) of a layout, positions in
// the file's own frame order.
DirEntry dir_entry_for(const std::vector<FrameInfo>& frames, uint32_t first, uint32_t last, uint32_t msGranularity,
                       uint8_t status = DIR_ENTRY_USED);

// Records packed one after another from offset 0, zero after the last.
Bytes dir_image(const std::vector<DirEntry>& entries, size_t size = kDirImageSize);

// The records up to the first with Status 0 or the last whole one.
std::vector<DirEntry> parse_dir_image(const Bytes& image);

// ------------------------------------------------------ expected host data

struct FrameRange {
  uint32_t first = 0;  // frame numbers, both included
  uint32_t last = 0;
};

// Slots of the given frames, range after range.
Bytes expected_host_data(const std::vector<Frame>& frames, const std::vector<FrameRange>& ranges);

// Slots of the live pieces of a list (Status without DIR_ENTRY_DELETED), in
// list order, each piece named by block and frame index.
Bytes expected_host_data(const std::vector<Frame>& frames, const std::vector<FrameInfo>& layout,
                         const std::vector<DirEntry>& pieces);

// ------------------------------------------------------------------ files

Bytes dss_file(const std::vector<Block>& headers, const Bytes& data);
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// The size of a file in bytes, -1 when there is none.
long file_size(const std::string& path);

// Streams a dictation to `path`: the header blocks, then frames 0 to
// frame_count - 1 of make_frame(id, n) laid out by `options`. The result
// describes the layout; its `bytes` stay empty.
DataBlocks write_dictation(const std::string& path, const std::vector<Block>& headers, uint8_t id, uint32_t frame_count,
                           const LayoutOptions& options = {});

// A fresh directory under TMPDIR (or /tmp), removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The process's time zone (TZ) while it lives, for the local-time digit
// fields; the earlier setting comes back afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone);
  ~TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  // Whether the zone in force keeps daylight saving time in July (false when
  // its rules are not installed: the C library then falls back to UTC).
  static bool has_summer_time();

 private:
  bool had_zone_ = false;
  std::string old_zone_;
};

// ------------------------------------------------------------------ driver

// The driver as a host loads it: `path` opened with dlopen (RTLD_NOW |
// RTLD_LOCAL) and its FFD_Function_Table taken with dlsym. When either
// fails, `table` is null and `reason` says why. The library stays loaded.
struct LoadedDriver {
  void* library = nullptr;
  const uintptr_t* table = nullptr;
  std::string reason;
};
LoadedDriver load_driver(const char* path);

}  // namespace fixture
