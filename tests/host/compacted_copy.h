// What a compacted copy of a dictation must hold, worked out from where the
// fixture builder put every frame, and the checks shared by the close and
// Save As tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "read_support.h"

namespace compact {

using fixture::Bytes;
using fixture::DirEntry;

using fixture::kDeleted;
using fixture::kLive;
using fixture::kUndoable;
constexpr size_t kHeaderBytes = 3 * fixture::kBlockSize;

// A piece by frame numbers of the dictation, both ends included.
struct Piece {
  uint32_t first, last;
  uint8_t status = kLive;
};

inline std::vector<DirEntry> entries_for(const readtest::Dictation& d, const std::vector<Piece>& pieces) {
  std::vector<DirEntry> entries;
  for (const Piece& p : pieces) entries.push_back(fixture::dir_entry_for(d.layout, p.first, p.last, d.ms(), p.status));
  return entries;
}

inline bool last_in_its_block(const readtest::Dictation& d, uint32_t frame) {
  return frame + 1 == d.layout.size() || d.layout[frame + 1].block != d.layout[frame].block;
}

inline bool runs_into_next_block(const readtest::Dictation& d, uint32_t frame) {
  return d.layout[frame].offset + fixture::frame_size(d.id, d.frames[frame].bytes.data()) > fixture::kBlockSize;
}

// The data blocks of the copy: for each live piece its blocks, the first
// one starting at the piece's first frame, the last one counting up to the
// piece's last frame, and the block that holds the rest of a last frame
// that runs on, with no frame of its own. Every other byte as in `file`.
inline Bytes expected_data_blocks(const readtest::Dictation& d, const Bytes& file, const std::vector<DirEntry>& list,
                                  uint32_t leading_empty_blocks = 0) {
  const size_t first_block = kHeaderBytes + leading_empty_blocks * fixture::kBlockSize;
  Bytes out;
  auto append = [&](fixture::Block w) {
    fixture::swap_pairs(w);
    out.insert(out.end(), w.begin(), w.end());
  };
  for (const DirEntry& e : list) {
    if (e.Status & fixture::DIR_ENTRY_DELETED) continue;
    const uint32_t first = fixture::frame_number(d.layout, e.StartBlock, e.StartFrameBlock);
    const uint32_t last = fixture::frame_number(d.layout, e.EndBlock, e.EndFrameBlock);
    for (uint32_t b = e.StartBlock; b <= e.EndBlock; ++b) {
      fixture::Block w = fixture::working_block(file, first_block + b * fixture::kBlockSize);
      if (b == e.EndBlock) w[3] = static_cast<uint8_t>(e.EndFrameBlock + 1);
      if (b == e.StartBlock && e.StartFrameBlock > 0) {
        const uint16_t W = static_cast<uint16_t>((d.layout[first].offset << 7) | 0x0F);
        w[0] = static_cast<uint8_t>(W >> 8);
        w[1] = static_cast<uint8_t>(W & 0xFF);
        w[3] = static_cast<uint8_t>(w[3] - e.StartFrameBlock);
      }
      append(w);
    }
    if (last_in_its_block(d, last) && runs_into_next_block(d, last)) {
      fixture::Block w = fixture::working_block(file, first_block + (e.EndBlock + 1) * fixture::kBlockSize);
      w[3] = 0;
      w[4] = 0xFF;
      append(w);
    }
  }
  return out;
}

inline Bytes tail(const Bytes& file, size_t from) {
  return from <= file.size() ? Bytes(file.begin() + static_cast<long>(from), file.end()) : Bytes();
}

// Opens a copy read-only through the table and reads its whole sound.
inline Bytes read_sound(const std::string& path) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  EXPECT_EQ(error, FFD_NOERROR) << path;
  if (h == 0) return {};
  const Bytes sound = readtest::read_bytes(h, readtest::sound_length(h), 4096);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  return sound;
}

inline std::vector<std::string> folder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes every file of the folder, leaving it empty for the next run.
inline void empty_folder(const std::string& path) {
  for (const std::string& name : folder(path)) std::remove((path + "/" + name).c_str());
}

}  // namespace compact
