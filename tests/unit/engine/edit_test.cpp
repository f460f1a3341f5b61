// The piece-list operations on an opened dictation with a list of our own:
// the split against the frame layout, the insert, a full image, and the
// delete where the table cannot lead it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "engine_fixture.h"
#include "log_capture.h"

namespace {

using fixture::Bytes;
using fixture::DirEntry;

using fixture::kDeleted;
using fixture::kLive;
using fixture::kUndoable;
constexpr uint32_t kMs = 24;

// A 12000 Hz dictation opened for reading and writing, whose list the test
// replaces. Its layout has a block that holds only the tail of a parted
// frame and two blocks without frames.
class EditObject {
 public:
  static constexpr uint32_t kFrames = 60;

  EditObject() {
    fixture::LayoutOptions options;
    options.breaks = {{12, 0}, {30, 2}};
    layout_ = fixture::write_dictation(path(), fixture::ordinary_headers(), 0, kFrames, options).frames;
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_OPEN_INFO_EX ex{0};
    FFD_ERROR error = 99;
    z->FFDCreateFile(path().c_str(), FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING, nullptr, params, &error, &ex);
    EXPECT_EQ(error, FFD_NOERROR);
  }
  ~EditObject() { z->FFDClose(); }

  std::string path() const { return dir_.file("memo.dss"); }
  DirEntry frames(uint32_t first, uint32_t last, uint8_t status = kLive) const {
    return fixture::dir_entry_for(layout_, first, last, kMs, status);
  }

  void set_list(const std::vector<DirEntry>& entries) {
    const Bytes image = fixture::dir_image(entries, z->m_dwDirSize);
    std::memcpy(z->m_pDirHeader, image.data(), image.size());
    z->recount_length();
  }
  Bytes image() const {
    const BYTE* p = reinterpret_cast<const BYTE*>(z->m_pDirHeader);
    return Bytes(p, p + z->m_dwDirSize);
  }
  std::vector<DirEntry> list() const { return fixture::parse_dir_image(image()); }

  std::unique_ptr<CZundss> z = std::make_unique<CZundss>();

 private:
  fixture::TempDir dir_;
  std::vector<fixture::FrameInfo> layout_;
};

// Every cut of pieces that start at a block's first frame, inside a block,
// behind a tail and behind empty blocks gives the two records that name
// the frames on both sides of the cut, and keeps the Status.
TEST(EditSplit, CutsEveryPieceWhereTheFrameLayoutSays) {
  EditObject o;
  const DirEntry other = o.frames(0, 3, kDeleted);
  for (uint32_t first : {0u, 5u, 13u, 14u, 31u}) {
    const uint32_t last = EditObject::kFrames - 1;
    for (uint32_t d = 1; d <= last - first; ++d) {
      SCOPED_TRACE("piece from " + std::to_string(first) + ", cut " + std::to_string(d) + " frames in");
      o.set_list({other, o.frames(first, last, kUndoable), other});
      DIR_ENTRY* second = o.z->split_dir_entry(o.z->m_pDirHeader + 1, d * kMs);
      ASSERT_EQ(second, o.z->m_pDirHeader + 2);
      const std::vector<DirEntry> expected = {other, o.frames(first, first + d - 1, kUndoable),
                                              o.frames(first + d, last, kUndoable), other};
      ASSERT_EQ(o.list(), expected);
    }
  }
}

TEST(EditInsert, PlacesTheCopyAndMovesWhatFollows) {
  EditObject o;
  const DirEntry a = o.frames(0, 1), b = o.frames(2, 3), c = o.frames(4, 5), n = o.frames(6, 9, kDeleted);
  struct Case {
    DWORD start;  // record index
    BOOL after;
    DWORD placed;  // index of the new record
    std::vector<DirEntry> list;
  };
  const Case cases[] = {
      {0, FALSE, 0, {n, a, b, c}}, {1, TRUE, 2, {a, b, n, c}},  {1, 2, 1, {a, n, b, c}},  // only 1 means after
      {2, TRUE, 3, {a, b, c, n}},  {3, FALSE, 3, {a, b, c, n}},  // at the end record nothing moves
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.placed);
    o.set_list({a, b, c});
    const DIR_ENTRY* placed = o.z->insert_dir_entry(reinterpret_cast<const DIR_ENTRY*>(fixture::dir_image({n}).data()),
                                                    o.z->m_pDirHeader + k.start, k.after);
    EXPECT_EQ(placed, o.z->m_pDirHeader + k.placed);
    EXPECT_EQ(o.list(), k.list);
    // Behind the new end record the image is still zero.
    const Bytes image = o.image();
    EXPECT_TRUE(std::all_of(image.begin() + 4 * 19, image.end(), [](uint8_t v) { return v == 0; }));
  }
  // The record to insert may lie in the part that moves.
  o.set_list({a, b, c});
  o.z->insert_dir_entry(o.z->m_pDirHeader + 1, o.z->m_pDirHeader, FALSE);
  EXPECT_EQ(o.list(), (std::vector<DirEntry>{b, a, b, c}));
}

// When the list fills the image, an insert, a split and a delete that needs
// one are refused and leave every byte of the image as it was.
TEST(EditFullImage, RefusesFurtherRecordsAndKeepsTheList) {
  EditObject o;
  const DWORD capacity = o.z->dir_capacity();
  ASSERT_EQ(capacity, 3449u);
  std::vector<DirEntry> entries(capacity - 1, o.frames(0, 1));  // two frames each
  entries[0].Status = kUndoable;
  o.set_list(entries);
  ASSERT_EQ(o.z->dir_free_records(), 1u);
  ASSERT_NE(o.z->insert_dir_entry(o.z->m_pDirHeader + 5, o.z->m_pDirHeader + 1, TRUE), nullptr);
  ASSERT_EQ(o.z->dir_free_records(), 0u);
  o.z->recount_length();
  const Bytes full = o.image();
  ASSERT_EQ(o.list().size(), capacity);

  LogCapture log;
  EXPECT_EQ(o.z->insert_dir_entry(o.z->m_pDirHeader, o.z->m_pDirHeader + 3, FALSE), nullptr);
  EXPECT_EQ(o.z->split_dir_entry(o.z->m_pDirHeader + 3, kMs), nullptr);
  for (FFD_MILLISECONDS pos : {0u, kMs, 2 * kMs}) {  // start, inside a record, on a border
    o.z->m_msCurrentPos = pos;
    EXPECT_EQ(o.z->delete_data(42, TRUE), FFD_ERROR_OUTOFMEMORY) << pos;
  }
  EXPECT_TRUE(o.image() == full) << "the list, the undo window included, is unchanged";
  EXPECT_TRUE(log.has_error(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY directory image full, nothing deleted"));

  // A delete of whole records needs no further one.
  o.z->m_msCurrentPos = 2 * kMs;
  EXPECT_EQ(o.z->delete_data(2 * 42, TRUE), FFD_NOERROR);
  EXPECT_EQ(o.list()[0].Status, kDeleted);
  EXPECT_EQ(o.list()[1].Status, kLive);
  EXPECT_EQ(o.list()[2].Status, kUndoable);
}

TEST(EditDelete, MarksOnlyLiveRecordsOfTheRange) {
  EditObject o;
  const DirEntry a = o.frames(0, 9), gone = o.frames(10, 12, kDeleted), window = o.frames(13, 15, kUndoable),
                 c = o.frames(16, 25);
  struct Case {
    const char* what;
    FFD_MILLISECONDS pos;
    uint32_t frames;
    BOOL pure;
    std::vector<DirEntry> list;
  };
  const Case cases[] = {
      {"pure delete over deleted records",
       8 * kMs,
       4,
       TRUE,
       {o.frames(0, 7), o.frames(8, 9, kUndoable), gone, o.frames(13, 15, kDeleted), o.frames(16, 17, kUndoable),
        o.frames(18, 25)}},
      {"the delete of an overwrite",
       8 * kMs,
       4,
       FALSE,
       {o.frames(0, 7), o.frames(8, 9, kDeleted), gone, window, o.frames(16, 17, kDeleted), o.frames(18, 25)}},
      {"from the start, whatever the first record",
       0,
       10,
       TRUE,
       {o.frames(0, 9, kUndoable), gone, o.frames(13, 15, kDeleted), c}},
      {"past the end", 10 * kMs, 30, FALSE, {a, gone, window, o.frames(16, 25, kDeleted)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    o.set_list({a, gone, window, c});
    o.z->m_msCurrentPos = k.pos;
    ASSERT_EQ(o.z->delete_data(k.frames * 42, k.pure), FFD_NOERROR);
    EXPECT_EQ(o.list(), k.list);
    o.z->recount_length();
    EXPECT_EQ(o.z->m_msLength, (20 - std::min(k.frames, 20 - k.pos / kMs)) * kMs);
  }
}

TEST(EditDelete, PositionInNoPieceIsAnInternalError) {
  EditObject o;
  o.set_list({o.frames(0, 9), o.frames(10, 12, kUndoable)});
  o.z->m_msCurrentPos = 11 * kMs;  // behind the 10 live frames, and not their end
  LogCapture log;
  EXPECT_EQ(o.z->delete_data(42, TRUE), FFD_INTERNAL_ERROR);
  EXPECT_TRUE(
      log.has_error(FFD_INTERNAL_ERROR, "Directory entry with m_msCurrentPos not found. -> FFD_INTERNAL_ERROR"));
  EXPECT_EQ(o.list()[1].Status, kDeleted) << "the earlier undo window is closed first";
  // The host operation reports it and still counts the dictation as changed.
  o.z->m_bModified = FALSE;
  EXPECT_EQ(o.z->FFDDeleteData(42), FFD_INTERNAL_ERROR);
  EXPECT_TRUE(log.has_error(FFD_INTERNAL_ERROR, "by delete_data()"));
  EXPECT_EQ(o.z->m_bModified, TRUE);
}

}  // namespace
