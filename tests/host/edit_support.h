// Editing a new dictation through the table, checked against a model of
// the piece list kept frame by frame: after each step the sound read back,
// the length, the position, the data blocks on disk and the .DIR file of the
// last flush must all agree with the model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "host_api.h"
#include "read_support.h"

namespace edittest {

using fixture::Bytes;

using fixture::kDeleted;
using fixture::kLive;
using fixture::kUndoable;

// One frame of the list, in list order: its number in the file's frame
// order and the Status of the record that holds it.
struct ModelFrame {
  uint32_t number;
  uint8_t status;
  bool operator==(const ModelFrame& o) const { return number == o.number && status == o.status; }
};

inline std::ostream& operator<<(std::ostream& out, const ModelFrame& f) {
  return out << f.number << "/" << static_cast<int>(f.status);
}

// The piece list as the edits should leave it. Positions count live frames.
struct Model {
  std::vector<ModelFrame> list;
  uint32_t pos = 0;

  uint32_t length() const {
    return static_cast<uint32_t>(std::count_if(list.begin(), list.end(), [](const ModelFrame& f) { return live(f); }));
  }
  static bool live(const ModelFrame& f) { return (f.status & fixture::DIR_ENTRY_DELETED) == 0; }

  // Where something placed at `p` goes: right after the p-th live frame,
  // before any deleted frames that follow it; 0 is the start of the list.
  size_t place(uint32_t p) const {
    if (p == 0) return 0;
    uint32_t seen = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (live(list[i]) && ++seen == p) return i + 1;
    }
    return list.size();
  }

  void mark(uint32_t count, uint8_t status) {
    for (size_t i = place(pos); i < list.size() && count > 0; ++i) {
      if (!live(list[i])) continue;
      list[i].status = status;
      --count;
    }
  }

  void write(uint32_t first_number, uint32_t count, bool overwrite) {
    std::vector<ModelFrame> piece;
    for (uint32_t n = 0; n < count; ++n) piece.push_back({first_number + n, kLive});
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(place(pos)), piece.begin(), piece.end());
    pos += count;
    if (overwrite) mark(count, kDeleted);
  }

  void erase(uint32_t count) {
    if (pos == length() || count == 0) return;
    for (ModelFrame& f : list) {
      if (f.status == kUndoable) f.status = kDeleted;
    }
    mark(count, kUndoable);
  }

  bool undo() {
    bool any = false;
    for (ModelFrame& f : list) {
      if (f.status == kUndoable) {
        f.status = kLive;
        any = true;
      }
    }
    return any;
  }
};

// A new dictation and what it should hold.
class Editor {
 public:
  explicit Editor(const std::string& path, uint32_t rate = 12000, FFD_CALLBACK_PARAMS params = host::callback_params())
      : path_(path), id_(fixture::compression_id_for_rate(rate)) {
    FFD_OPEN_INFO info = host::open_info(rate);
    FFD_ERROR error = 99;
    h_ = host::create_file(path, FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, &error, 0, params);
    EXPECT_EQ(error, FFD_NOERROR);
    EXPECT_NE(h_, 0u);
  }
  ~Editor() {
    if (h_ != 0) host::close(h_);
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  FFD_HANDLE handle() const { return h_; }
  uint8_t id() const { return id_; }
  uint32_t slot_size() const { return static_cast<uint32_t>(fixture::slot_size(id_)); }
  uint32_t ms() const { return fixture::granularity_ms(id_); }
  const Model& model() const { return model_; }
  std::string dir_path() const { return path_.substr(0, path_.rfind('.')) + ".DIR"; }
  const std::string& path() const { return path_; }
  uint32_t blocks() const { return blocks_; }

  // The host slots of `count` new frames.
  Bytes slots_of_next(uint32_t count) const { return fixture::host_slots(fixture::make_frames(id_, count, next_)); }

  // Writes `count` new frames at the position. On success the model, the
  // expected blocks and the frame layout follow; `blocks_stored` tells how
  // many blocks a failed write still left in the file.
  FFD_ERROR write(uint32_t count, uint32_t method = FFD_METHOD_INSERT, uint32_t blocks_stored = 0) {
    Bytes buffer = slots_of_next(count);
    const FFD_ERROR error = host::on(h_).write_data(method, static_cast<uint32_t>(buffer.size()), buffer.data());
    const std::vector<fixture::Frame> frames = fixture::make_frames(id_, count, next_);
    const fixture::DataBlocks data = fixture::data_blocks(frames);
    const uint32_t stored = error == FFD_NOERROR ? data.block_count : blocks_stored;
    // Frames count in the file's frame order by the block in which they start.
    uint32_t numbered = 0;
    for (const fixture::FrameInfo& info : data.frames) {
      if (info.block >= stored) break;
      fixture::FrameInfo placed = info;
      placed.block += blocks_;
      layout_.push_back(placed);
      frames_.push_back(frames[numbered++]);
    }
    data_.insert(data_.end(), data.bytes.begin(), data.bytes.begin() + stored * fixture::kBlockSize);
    blocks_ += stored;
    if (error == FFD_NOERROR) model_.write(next_, count, method == FFD_METHOD_OVERWRITE);
    next_ += numbered;
    return error;
  }

  FFD_ERROR seek(uint32_t frame) {
    uint32_t real = 0;
    const FFD_ERROR error = readtest::seek(h_, frame * slot_size(), &real);
    if (error == FFD_NOERROR) model_.pos = std::min(frame, model_.length());
    return error;
  }

  FFD_ERROR erase(uint32_t frames) {
    const FFD_ERROR error = host::on(h_).delete_data(frames * slot_size());
    if (error == FFD_NOERROR) model_.erase(frames);
    return error;
  }

  FFD_ERROR undo() {
    const FFD_ERROR error = host::on(h_).undo_last();
    if (error == FFD_NOERROR) model_.undo();
    return error;
  }

  // The host slots of the model's live frames.
  Bytes expected_sound() const {
    Bytes out;
    for (const ModelFrame& f : model_.list) {
      if (!Model::live(f)) continue;
      const Bytes s = fixture::host_slot(frames_.at(f.number));
      out.insert(out.end(), s.begin(), s.end());
    }
    return out;
  }

  // The frames that the records of a .DIR image name, in list order; each
  // record's positions must be those of its first and last frame.
  std::vector<ModelFrame> frames_of(const std::vector<fixture::DirEntry>& entries) const {
    std::vector<ModelFrame> out;
    for (const fixture::DirEntry& e : entries) {
      const uint32_t first = fixture::frame_number(layout_, e.StartBlock, e.StartFrameBlock);
      const uint32_t last = fixture::frame_number(layout_, e.EndBlock, e.EndFrameBlock);
      EXPECT_EQ(e.msStartPos, first * ms()) << e;
      EXPECT_EQ(e.msEndPos, last * ms()) << e;
      EXPECT_LE(first, last) << e;
      for (uint32_t n = first; n <= last; ++n) out.push_back({n, e.Status});
    }
    return out;
  }

  std::vector<fixture::DirEntry> dir_entries() const {
    return fixture::parse_dir_image(fixture::read_file(dir_path()));
  }

  // Every check of the model; the position is restored afterwards.
  void verify(const std::string& where = "") const {
    SCOPED_TRACE(where);
    const uint32_t length = model_.length();
    EXPECT_EQ(readtest::sound_length(h_), length * slot_size());
    EXPECT_EQ(readtest::current_pos(h_), model_.pos * slot_size());

    uint32_t real = 0;
    EXPECT_EQ(readtest::seek(h_, 0, &real), FFD_NOERROR);
    // Reads of 7 slots cross blocks, pieces and parted frames at many places.
    const Bytes sound = readtest::read_bytes(h_, length * slot_size(), 7 * slot_size());
    EXPECT_TRUE(sound == expected_sound()) << "the sound read back differs";
    EXPECT_EQ(readtest::seek(h_, model_.pos * slot_size(), &real), FFD_NOERROR);

    const Bytes file = fixture::read_file(path_);
    ASSERT_EQ(file.size(), 3 * fixture::kBlockSize + data_.size());
    EXPECT_TRUE(std::equal(data_.begin(), data_.end(), file.begin() + 3 * fixture::kBlockSize))
        << "the data blocks on disk differ";

    if (model_.list.empty()) return;  // nothing flushed yet
    const Bytes dir = fixture::read_file(dir_path());
    EXPECT_EQ(dir.size(), fixture::kDirImageSize);
    EXPECT_EQ(frames_of(fixture::parse_dir_image(dir)), model_.list);
  }

 private:
  std::string path_;
  uint8_t id_;
  FFD_HANDLE h_ = 0;
  Model model_;
  uint32_t next_ = 0;                       // next frame number in the file's frame order
  uint32_t blocks_ = 0;                     // data blocks in the file
  std::vector<fixture::Frame> frames_;      // by frame number
  std::vector<fixture::FrameInfo> layout_;  // by frame number
  Bytes data_;                              // the data blocks as stored
};

}  // namespace edittest
