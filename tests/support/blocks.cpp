// Frames laid into data blocks the way the driver's writer lays them.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dss_fixture.h"

namespace fixture {
namespace {

// Packs frames into fixed-size data blocks and finds a frame again by block and index.
// BlockLayout::add writes into block_ at pos_; a full or broken-off block goes through close_block
// to emit, which patches it, swaps its bytes and parks it in pending_ until the next one arrives.
// finish() settles that last block, so the output is complete only after it. data_blocks runs this
// whole course in memory.
constexpr size_t kFirstFrameByte = 6;

// Bytes 0 to 2 as the writer forms them: wFirstFrameBits = offset * 8, and
// wFirstFrameBits2 all ones so that a reader never falls back to it.
void set_first_frame_offset(Block& b, size_t offset) {
  // The offset lands in the top 12 bits as a bit count: 6 gives 0x030F, whose upper 12 bits are
  // 0x030 = 48 = 6 * 8. An offset must stay below 512, because 512 << 7 no longer fits 16 bits.
  const uint16_t w = static_cast<uint16_t>((offset << 7) | 0x0F);
  b[0] = static_cast<uint8_t>(w >> 8);
  b[1] = static_cast<uint8_t>(w & 0xFF);
  b[2] = 0xFF;
}

void make_fresh(Block& b, uint8_t id) {
  b.fill(0);
  set_first_frame_offset(b, kFirstFrameByte);
  b[3] = 0;
  b[4] = 0xFF;
  b[5] = id;
}

}  // namespace

void swap_pairs(Block& block) {
  for (size_t k = 0; k < block.size(); k += 2) std::swap(block[k], block[k + 1]);
}

Block working_block(const Bytes& file, size_t offset) {
  // The first test keeps the subtraction from wrapping below zero. A file of 1000 bytes accepts
  // offsets up to 488.
  if (offset > file.size() || file.size() - offset < kBlockSize) {
    throw std::out_of_range("no whole block at this offset");
  }
  Block b;
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), kBlockSize, b.begin());
  swap_pairs(b);
  return b;
}

BlockLayout::BlockLayout(LayoutOptions options, Sink sink) : options_(std::move(options)), sink_(std::move(sink)) {
  // add() walks the breaks once with next_break_, so they must be in frame order; breaks on the
  // same frame keep the order given.
  std::stable_sort(options_.breaks.begin(), options_.breaks.end(),
                   [](const BlockBreak& a, const BlockBreak& b) { return a.after_frame < b.after_frame; });
}

void BlockLayout::add(uint8_t id, const uint8_t* bytes, size_t size) {
  if (finished_) throw std::logic_error("frame added after finish()");
  // A frame is parted at most once, so it must fit the data area of a block.
  if (size == 0 || size > kBlockSize - kFirstFrameByte) {
    throw std::invalid_argument("frame size " + std::to_string(size) + " cannot be laid");
  }
  const uint32_t number = static_cast<uint32_t>(frames_.size());
  if (number == 0) emit_empty_blocks(options_.leading_empty_blocks, id);
  if (!open_) open_block(id);
  if (count_ == 255) throw std::invalid_argument("more than 255 frames in one block");

  // Noted before the copy, so that a parted frame is listed under the block where it starts.
  frames_.push_back({number_of_current_block(), count_, static_cast<uint32_t>(pos_)});
  ++count_;
  // With pos_ at 498 a 41-byte frame leaves 14 bytes here and 27 in the next block, where pos_ and
  // the first-frame offset become 33. The tail does not raise that block's count_.
  const size_t fit = std::min(size, kBlockSize - pos_);
  std::copy_n(bytes, fit, block_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ += fit;
  if (pos_ == kBlockSize) {
    close_block();
    if (fit < size) {
      // The tail opens the next block; its first frame starts behind it.
      open_block(id);
      std::copy_n(bytes + fit, size - fit, block_.begin() + kFirstFrameByte);
      pos_ = kFirstFrameByte + (size - fit);
      set_first_frame_offset(block_, pos_);
    }
  }

  auto& breaks = options_.breaks;
  for (; next_break_ < breaks.size() && breaks[next_break_].after_frame <= number; ++next_break_) {
    if (breaks[next_break_].after_frame < number) continue;
    // A frame that exactly filled its block has already closed it, so a break then adds no extra
    // block of its own.
    if (open_) close_block();
    emit_empty_blocks(breaks[next_break_].empty_blocks, id);
  }
}

void BlockLayout::finish() {
  if (finished_) return;
  if (frames_.empty()) emit_empty_blocks(options_.leading_empty_blocks, 0);
  if (open_) close_block();
  if (has_pending_) {
    const size_t keep = std::min(options_.last_block_bytes, kBlockSize);
    if (keep > 0) {
      flush_pending(keep);
    } else {
      // A dropped block also leaves blocks_, while a cut one still counts; frames_ keeps its
      // entries in both cases.
      has_pending_ = false;
      --blocks_;
    }
  }
  finished_ = true;
}

void BlockLayout::open_block(uint8_t id) {
  make_fresh(block_, id);
  open_ = true;
  pos_ = kFirstFrameByte;
  count_ = 0;
}

void BlockLayout::close_block() {
  block_[3] = count_;
  emit(block_);
  open_ = false;
}

void BlockLayout::emit_empty_blocks(uint32_t count, uint8_t id) {
  Block b;
  for (uint32_t i = 0; i < count; ++i) {
    // Formed anew each round, because emit() leaves b patched and swapped.
    make_fresh(b, id);
    emit(b);
  }
}

void BlockLayout::emit(Block& working) {
  for (const ByteOverride& o : options_.overrides) {
    // Until the increment at the end, blocks_ is this block's own place in the file, leading
    // blocks included.
    if (o.file_block == blocks_ && o.byte < kBlockSize) working[o.byte] = o.value;
  }
  if (options_.hook) options_.hook(blocks_, working);
  swap_pairs(working);
  if (has_pending_) flush_pending(kBlockSize);
  pending_ = working;
  has_pending_ = true;
  ++blocks_;
}

void BlockLayout::flush_pending(size_t size) {
  sink_(pending_.data(), size);
  has_pending_ = false;
}

uint32_t BlockLayout::number_of_current_block() const { return blocks_ - options_.leading_empty_blocks; }

DataBlocks data_blocks(const std::vector<Frame>& frames, const LayoutOptions& options) {
  DataBlocks out;
  BlockLayout layout(options, [&out](const uint8_t* stored, size_t size) {
    out.bytes.insert(out.bytes.end(), stored, stored + size);
  });
  for (const Frame& f : frames) layout.add(f);
  layout.finish();
  out.frames = layout.frames();
  out.block_count = layout.block_count();
  return out;
}

uint32_t frame_number(const std::vector<FrameInfo>& frames, uint32_t block, uint32_t index) {
  // The search needs ascending (block, index) pairs, which add() yields by appending in file
  // order; the position found is the frame number.
  const auto it = std::lower_bound(frames.begin(), frames.end(), std::make_pair(block, index),
                                   [](const FrameInfo& f, const std::pair<uint32_t, uint32_t>& key) {
                                     return std::make_pair(f.block, f.index) < key;
                                   });
  if (it == frames.end() || it->block != block || it->index != index) {
    throw std::out_of_range("no frame " + std::to_string(index) + " in block " + std::to_string(block));
  }
  return static_cast<uint32_t>(it - frames.begin());
}

}  // namespace fixture
