// While nothing is traced, a read that starts where the last one ended goes
// on from the frame the delivery left the reader on, in the piece that frame
// came from, instead of looking the piece up, positioning and stepping to the
// frame again; traced, every read does all of that afresh. What a host gets
// must not depend on it: the same sessions (reads of every size, seeks,
// edits) on copies of one dictation, traced and untraced, give the same
// answers, bytes and positions, and leave the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "read_support.h"

namespace {

using readtest::Bytes;
using readtest::Rng;

// A dictation to make twice: its frames, its layout and, for a list, the
// records of its directory file (none: the open makes one piece).
struct Shape {
  std::string what;
  uint8_t id = 0;
  uint32_t frames = 120;
  bool mixed = true;  // ids 1 and 3: frames of both sizes
  fixture::LayoutOptions options;
  // Records by frame numbers, changed afterwards by `edit` (damage).
  struct Piece {
    uint32_t first, last;
    uint8_t status = fixture::DIR_ENTRY_USED;
  };
  std::vector<Piece> pieces;
  std::function<void(std::vector<fixture::DirEntry>&, const readtest::Dictation&)> edit;
};

readtest::Dictation make(const Shape& s, const std::string& path) {
  std::vector<fixture::Frame> frames;
  for (uint32_t n = 0; n < s.frames; ++n) {
    frames.push_back(fixture::make_frame(s.id, n, s.mixed && (s.id == 1 || s.id == 3) && n % 3 == 1));
  }
  readtest::Dictation d = readtest::write_dictation(path, frames, s.options);
  if (!s.pieces.empty()) {
    std::vector<fixture::DirEntry> entries;
    for (const Shape::Piece& p : s.pieces) {
      entries.push_back(fixture::dir_entry_for(d.layout, p.first, p.last, d.ms(), p.status));
    }
    if (s.edit) s.edit(entries, d);
    readtest::write_dir(d, entries);
  }
  return d;
}

// One session from a seed: mostly reads of 1 to 13 slots one after another,
// now and then a longer or an empty one, a seek (to where the reads stand,
// one slot back, anywhere, past the end) and, with `edits`, an insert, an
// overwrite, a delete or an undo. The calls follow from the seed alone, so
// that both runs make the same ones; every answer, buffer and position is
// kept, and the close's answer.
std::vector<std::string> session(const std::string& path, uint32_t slot, uint32_t seed, bool edits, int steps) {
  std::vector<std::string> out;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READWRITE);
  out.push_back("open " + std::to_string(error));
  if (h == 0) return out;
  Rng rng(seed);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  uint32_t written = 0;
  for (int step = 0; step < steps; ++step) {
    const uint32_t what = pick(0, 99);
    if (what < 80) {
      const uint32_t r = pick(0, 19);
      const uint32_t slots = r < 16 ? 1 + r % 13 : r < 18 ? pick(14, 80) : 0;
      FFD_READ_INFO* info = nullptr;
      error = readtest::get_size_of_data(h, slots * slot, &info);
      std::string line = "size " + std::to_string(error);
      if (error == FFD_NOERROR) {
        std::string buffer(info->RealSizeInBytes + slot, '\xEE');
        error = readtest::read_data(h, info, info->RealSizeInBytes, &buffer[0]);
        line += " read " + std::to_string(error) + " " + std::to_string(info->RealSizeInBytes) + ":" + buffer;
      }
      out.push_back(line + " pos " + std::to_string(readtest::current_pos(h)));
    } else if (what < 92 || !edits) {
      const uint32_t pos = readtest::current_pos(h);
      const uint32_t length = readtest::sound_length(h);
      const uint32_t r = pick(0, 3);
      const uint32_t to = r == 0   ? pos
                          : r == 1 ? (pos >= slot ? pos - slot : 0)
                          : r == 2 ? pick(0, length)
                                   : length + 1;
      uint32_t real = 0;
      error = readtest::seek(h, to, &real);
      out.push_back("seek " + std::to_string(error) + " " + std::to_string(real));
    } else {
      const uint32_t r = pick(0, 3);
      if (r < 2) {
        Bytes buffer;
        for (const fixture::Frame& f : fixture::make_frames(0, pick(1, 3), 5000 + written)) {
          const Bytes s = fixture::host_slot(f);
          buffer.insert(buffer.end(), s.begin(), s.end());
        }
        written += 3;
        error = host::on(h).write_data(r == 0 ? FFD_METHOD_INSERT : FFD_METHOD_OVERWRITE,
                                       static_cast<uint32_t>(buffer.size()), buffer.data());
        out.push_back("write " + std::to_string(error));
      } else if (r == 2) {
        error = host::on(h).delete_data(pick(1, 3) * slot);
        out.push_back("delete " + std::to_string(error));
      } else {
        out.push_back("undo " + std::to_string(host::on(h).undo_last()));
      }
      out.push_back("pos " + std::to_string(readtest::current_pos(h)) + " length " +
                    std::to_string(readtest::sound_length(h)));
    }
  }
  out.push_back("close " + std::to_string(host::close(h)));
  return out;
}

// The file as the close left it, without the clock's fields of header 1.
Bytes without_times(Bytes file) {
  for (size_t i = 0x26; i < 0x3E && i < file.size(); ++i) file[i] = 0;
  return file;
}

// The session on two copies of the shape, traced and untraced.
void expect_same_sessions(const Shape& shape, uint32_t seed, bool edits, int steps) {
  fixture::TempDir traced_dir, untraced_dir;
  const readtest::Dictation t = make(shape, traced_dir.file("c.dss"));
  const readtest::Dictation u = make(shape, untraced_dir.file("c.dss"));
  std::vector<std::string> traced;
  {
    host::LogCapture log;
    traced = session(t.path, t.slot_size(), seed, edits, steps);
  }
  const std::vector<std::string> untraced = session(u.path, u.slot_size(), seed, edits, steps);
  ASSERT_EQ(untraced.size(), traced.size());
  for (size_t i = 0; i < traced.size(); ++i) {
    ASSERT_TRUE(untraced[i] == traced[i])
        << "step " << i << ": traced " << traced[i].substr(0, 24) << ", untraced " << untraced[i].substr(0, 24);
  }
  EXPECT_EQ(without_times(fixture::read_file(u.path)), without_times(fixture::read_file(t.path)));
}

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  auto add = [&](const char* what, uint8_t id, std::vector<Shape::Piece> pieces, fixture::LayoutOptions options = {},
                 std::function<void(std::vector<fixture::DirEntry>&, const readtest::Dictation&)> edit = nullptr) {
    Shape shape;
    shape.what = what;
    shape.id = id;
    shape.frames = 240;
    shape.options = options;
    shape.pieces = std::move(pieces);
    shape.edit = std::move(edit);
    s.push_back(shape);
  };
  fixture::LayoutOptions breaks;
  // Blocks without frames after frame 50, the tail of frame 63 alone in a block.
  breaks.breaks = {{50, 2}, {63, 0}};
  constexpr uint8_t kDeleted = fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED;
  for (uint8_t id : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{6}}) add("one piece", id, {}, breaks);
  add("pieces out of file order, inside blocks", 0, {{100, 199}, {40, 99}, {0, 39}}, breaks);
  add("pieces ending with parted frames and the tail alone", 0, {{55, 63}, {5, 12}, {64, 70}, {13, 54}}, breaks);
  add("deleted pieces between live ones", 1, {{0, 9}, {10, 29, kDeleted}, {30, 49}, {50, 59, kDeleted}, {60, 99}},
      breaks);
  add("one-frame pieces", 3, {{3, 3}, {20, 20}, {1, 2}, {13, 13}, {12, 12}}, breaks);
  add("a piece longer on the time line than its blocks", 0, {{0, 60}, {100, 150}, {61, 99}}, breaks,
      [](std::vector<fixture::DirEntry>& e, const readtest::Dictation& d) { e[0].msEndPos += 5 * d.ms(); });
  add("a piece shorter on the time line than its blocks", 0, {{0, 60}, {100, 150}, {61, 99}}, breaks,
      [](std::vector<fixture::DirEntry>& e, const readtest::Dictation& d) { e[1].msEndPos -= 4 * d.ms(); });
  add("a length that is no whole number of frames", 6, {{0, 60}, {100, 150}, {61, 99}}, breaks,
      [](std::vector<fixture::DirEntry>& e, const readtest::Dictation&) { e[0].msEndPos += 7; });
  add("a first frame past the frames of its block", 0, {{30, 90}, {0, 29}}, breaks,
      [](std::vector<fixture::DirEntry>& e, const readtest::Dictation&) { e[0].StartFrameBlock = 20; });
  add("a last frame past the frames of its block", 2, {{30, 90}, {0, 29}, {91, 150}}, breaks,
      [](std::vector<fixture::DirEntry>& e, const readtest::Dictation&) { e[0].EndFrameBlock = 60; });
  return s;
}

TEST(HostReadCursor, ReadsThatGoOnDeliverWhatFreshReadsDeliver) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what + " id " + std::to_string(shape.id));
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      expect_same_sessions(shape, seed, false, 300);
    }
  }
}

TEST(HostReadCursor, ReadsThatGoOnAfterEditsDeliverWhatFreshReadsDeliver) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what + " id " + std::to_string(shape.id));
    if (shape.id != 0) continue;  // the edits write id 0 frames
    for (uint32_t seed : {11u, 12u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      expect_same_sessions(shape, seed, true, 200);
    }
  }
}

// Random dictations (ids, block breaks, leading blocks without frames, now
// and then a damaged byte of a block) and random lists (out of order, with
// deleted pieces, now and then a record astray in one field).
TEST(HostReadCursor, RandomDictationsAndListsDeliverWhatFreshReadsDeliver) {
  constexpr uint8_t kLive = fixture::DIR_ENTRY_USED;
  constexpr uint8_t kDeleted = fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED;
  Rng rng(20261227);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    static const uint8_t kIds[] = {0, 1, 2, 3, 4, 6};
    Shape shape;
    shape.id = kIds[pick(0, 5)];
    shape.frames = pick(1, 200);
    uint32_t since = 0;
    for (uint32_t n = 0; n + 1 < shape.frames; ++n) {
      const bool must = shape.id != 2 && shape.id != 3 && ++since == 13;
      if (must || pick(0, 30) == 0) {
        shape.options.breaks.push_back({n, pick(0, 3) == 0 ? pick(0, 2) : 0});
        since = 0;
      }
    }
    shape.options.leading_empty_blocks = pick(0, 4) == 0 ? pick(1, 2) : 0;
    if (pick(0, 3) == 0) {
      const uint32_t block = pick(0, 12), byte = pick(0, 9) < 7 ? pick(0, 5) : pick(6, 511), value = pick(0, 255);
      shape.options.hook = [=](uint32_t b, fixture::Block& w) {
        if (b == block) w[byte] = static_cast<uint8_t>(value);
      };
    }
    // Pieces by frame numbers; the records are made from the layout below.
    const uint32_t count = shape.frames;
    for (uint32_t p = pick(0, 5); p > 0; --p) {
      const uint32_t first = pick(0, count - 1);
      const uint32_t last = std::min(count - 1, first + pick(0, pick(0, 1) ? 3 : 60));
      shape.pieces.push_back({first, last, pick(0, 4) == 0 ? kDeleted : kLive});
    }
    const uint32_t astray = pick(0, 7), value = pick(0, 255);
    shape.edit = [=](std::vector<fixture::DirEntry>& e, const readtest::Dictation& d) {
      fixture::DirEntry& r = e[value % e.size()];
      if (astray == 0) r.StartFrameBlock = static_cast<uint8_t>(value % 16);
      if (astray == 1) r.EndFrameBlock = static_cast<uint8_t>(value % 16);
      if (astray == 2) r.msEndPos += (value % 4) * d.ms() + value % 2;
      // The list must span no more blocks than the file numbers, or it is
      // not taken over.
      uint32_t blocks = 0;
      for (const fixture::DirEntry& x : e) blocks += x.EndBlock - x.StartBlock + 1;
      while (blocks > d.blocks - d.leading && e.size() > 1) {
        blocks -= e.back().EndBlock - e.back().StartBlock + 1;
        e.pop_back();
      }
    };
    SCOPED_TRACE("round " + std::to_string(round) + " id " + std::to_string(shape.id));
    expect_same_sessions(shape, 100 + static_cast<uint32_t>(round), round % 3 == 0 && shape.id == 0, 150);
  }
}

// Reads around the calls the random sessions never make: a stored and
// restored file status, a Save As, a password. Each call makes the next read position
// afresh; traced and untraced, the reads after it must deliver the same.
// Steps: "r N" reads N slots, "s" stores the file status, "R" restores it,
// "i N" inserts N frames, "d N" deletes N slots, "a" saves as a new name,
// "k N" seeks to slot N, "p" gives the dictation a password.
std::vector<std::string> scripted(const std::string& path, uint32_t slot, const std::vector<std::string>& steps) {
  std::vector<std::string> out;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READWRITE);
  out.push_back("open " + std::to_string(error));
  if (h == 0) return out;
  uint32_t written = 0;
  for (const std::string& step : steps) {
    const uint32_t n = step.size() > 2 ? static_cast<uint32_t>(std::stoul(step.substr(2))) : 0;
    if (step[0] == 'r') {
      FFD_READ_INFO* info = nullptr;
      error = readtest::get_size_of_data(h, n * slot, &info);
      std::string line = "size " + std::to_string(error);
      if (error == FFD_NOERROR) {
        std::string buffer(info->RealSizeInBytes + slot, '\xEE');
        error = readtest::read_data(h, info, info->RealSizeInBytes, &buffer[0]);
        line += " read " + std::to_string(error) + " " + std::to_string(info->RealSizeInBytes) + ":" + buffer;
      }
      out.push_back(line);
    } else if (step[0] == 's') {
      out.push_back("store " + std::to_string(host::on(h).store_actual_file_status()));
    } else if (step[0] == 'R') {
      out.push_back("restore " + std::to_string(host::on(h).restore_file_status()));
    } else if (step[0] == 'i') {
      Bytes buffer;
      for (const fixture::Frame& f : fixture::make_frames(0, n, 7000 + written)) {
        const Bytes b = fixture::host_slot(f);
        buffer.insert(buffer.end(), b.begin(), b.end());
      }
      written += n;
      out.push_back("insert " + std::to_string(host::on(h).write_data(
                                    FFD_METHOD_INSERT, static_cast<uint32_t>(buffer.size()), buffer.data())));
    } else if (step[0] == 'd') {
      out.push_back("delete " + std::to_string(host::on(h).delete_data(n * slot)));
    } else if (step[0] == 'k') {
      uint32_t real = 0;
      error = readtest::seek(h, n * slot, &real);
      out.push_back("seek " + std::to_string(error) + " " + std::to_string(real));
    } else if (step[0] == 'p') {
      out.push_back("password " + std::to_string(host::on(h).set_dss_password("cursor", 0)));
    } else if (step[0] == 'a') {
      out.push_back("save as " + std::to_string(host::on(h).save_as((path + ".as.dss").c_str())));
    }
    out.push_back("pos " + std::to_string(readtest::current_pos(h)) + " length " +
                  std::to_string(readtest::sound_length(h)));
  }
  out.push_back("close " + std::to_string(host::close(h)));
  return out;
}

// A dictation the driver made with the password the "p" step gives.
void make_encrypted(const std::string& path) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(path, &error);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(host::on(h).set_dss_password("cursor", 0), FFD_NOERROR);
  for (uint32_t part = 0; part < 4; ++part) {
    Bytes buffer;
    for (const fixture::Frame& f : fixture::make_frames(0, 60, 100 * part)) {
      const Bytes b = fixture::host_slot(f);
      buffer.insert(buffer.end(), b.begin(), b.end());
    }
    ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(buffer.size()), buffer.data()),
              FFD_NOERROR);
  }
  ASSERT_EQ(host::close(h), FFD_NOERROR);
}

TEST(HostReadCursor, ReadsAfterRestoreSaveAsAndPasswordDeliverWhatFreshReadsDeliver) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    bool encrypted = false;
  };
  const Case cases[] = {
      {"restore of a status stored before inserts", {"r 5", "s", "r 3", "i 4", "r 2", "R", "r 7", "r 9"}},
      {"restore of a status stored before deletes", {"r 10", "s", "d 6", "r 4", "R", "r 4", "r 20"}},
      {"restore of a status stored before a delete at the end", {"k 200", "s", "d 40", "k 190", "r 5", "R", "r 20"}},
      {"restore of a status stored before a delete inside", {"k 20", "s", "d 10", "k 15", "r 3", "R", "r 12"}},
      {"restore right after the read", {"r 12", "s", "i 30", "R", "r 1", "r 12"}},
      {"save as between reads", {"r 8", "a", "r 8", "r 30"}},
      {"save as after an edit", {"r 8", "d 3", "r 2", "a", "r 5", "i 2", "r 5"}},
      {"a password between reads", {"r 8", "p", "r 8", "i 3", "r 5", "p", "r 40"}, true},
      {"a password after a status stored", {"s", "p", "r 8", "d 2", "r 8", "R", "r 8", "a", "r 20"}, true},
  };
  for (const uint8_t id : {uint8_t{0}}) {
    Shape shape;
    shape.id = id;
    shape.frames = 240;
    shape.options.breaks = {{50, 2}, {63, 0}};
    shape.pieces = {{100, 199}, {40, 99}, {0, 39}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fixture::TempDir traced_dir, untraced_dir;
      std::string traced_path = traced_dir.file("c.dss"), untraced_path = untraced_dir.file("c.dss");
      uint32_t slot = 0;
      if (c.encrypted) {
        // Made once and copied: each made file has a salt of its own.
        make_encrypted(traced_path);
        for (const auto& entry : std::filesystem::directory_iterator(traced_dir.path())) {
          std::filesystem::copy_file(entry.path(),
                                     std::filesystem::path(untraced_dir.path()) / entry.path().filename());
        }
        slot = static_cast<uint32_t>(fixture::host_slot(fixture::make_frames(0, 1, 0)[0]).size());
      } else {
        slot = make(shape, traced_path).slot_size();
        make(shape, untraced_path);
      }
      std::vector<std::string> traced;
      {
        host::LogCapture log;
        traced = scripted(traced_path, slot, c.steps);
      }
      const std::vector<std::string> untraced = scripted(untraced_path, slot, c.steps);
      ASSERT_EQ(untraced.size(), traced.size());
      for (size_t i = 0; i < traced.size(); ++i) {
        EXPECT_TRUE(untraced[i] == traced[i])
            << "step " << i << ": traced " << traced[i].substr(0, 24) << ", untraced " << untraced[i].substr(0, 24);
      }
      EXPECT_EQ(without_times(fixture::read_file(untraced_path)), without_times(fixture::read_file(traced_path)));
    }
  }
}

}  // namespace
