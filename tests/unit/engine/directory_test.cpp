// The directory image: set-up (created, taken over, matched, repaired or
// reset), the lookup, the flush to the .DIR file and the release.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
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
// An image of 65,536 bytes holds 3,449 records of 19 bytes, 65,531 in all, and leaves 5 bytes
// over.
constexpr DWORD kCapacity = 3449;  // records in a new image

using fixture::dir_entry;

// A piece of `frames` frames for the lookup: only the positions count.
DirEntry piece(uint8_t status, uint32_t frames, uint32_t granularity = 24) {
  // The end position is where the last frame starts, so the length is end - start + granularity: 3
  // frames run from 1000 to 1048 and last 72 ms. frames must be at least 1, or the end would fall
  // before the start.
  return dir_entry(status, 0, 0, 0, 0, 1000, 1000 + (frames - 1) * granularity);
}

// Start and end position are the same here, which the lookup takes as one frame: with a
// granularity of 24, positions 0 to 24 belong to it.
const DirEntry kResetRecord = dir_entry(kLive, 0, 0, 0, 0);

using fixture::file_size;

// A CZundss with its DSS file open and its first header in place, as the
// open leaves it when it sets up the directory.
class DirObject {
 public:
  // Without a path the object has neither a file handle nor a header, which is enough for tests
  // that work on an image alone or fail on the name.
  explicit DirObject(const std::string& dss_path = "", bool read_only = false) {
    z.m_bReadOnly = read_only ? TRUE : FALSE;
    z.m_msGranularity = 24;
    if (dss_path.empty()) return;
    z.m_hFile = CreateFileA(dss_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
    // This is an EXPECT because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_NE(z.m_hFile, INVALID_HANDLE_VALUE) << dss_path;
    z.m_pDssFileHeader = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, DSS_BLOCK_SIZE));
    const fixture::Block h1 = fixture::header1();
    // The header has to be in place before its count of headers is read for the data offset; the
    // fresh heap block holds only zeros.
    std::memcpy(z.m_pDssFileHeader, h1.data(), h1.size());
    // No leading blocks without frames: the data blocks follow the headers.
    z.m_dwFirstDataBlockOffset = z.header1()->byNrOfHeaders * DSS_BLOCK_SIZE;
  }
  // The release runs here, before z itself is destroyed, so a test that stops early at an ASSERT
  // still gives the image and its handles back.
  ~DirObject() { z.close_dir_memory_mapping(); }
  DirObject(const DirObject&) = delete;
  DirObject& operator=(const DirObject&) = delete;

  // create_directory_file reports failure by throwing. thrown_by turns that into a value to
  // compare, with FFD_NOERROR when nothing was thrown.
  FFD_ERROR set_up(const std::string& dss_path, DWORD creation) {
    return thrown_by([&] { z.create_directory_file(dss_path.c_str(), static_cast<int32_t>(creation)); });
  }
  // A heap image holding these bytes, as a set-up leaves it.
  void use_image(const Bytes& image) {
    // The bytes are copied to the process heap and the mapping flag is cleared because the release
    // uses the flag to choose between HeapFree and UnmapViewOfFile. Use it on an object without an
    // image, since the old pointer is overwritten.
    z.m_dwDirSize = static_cast<DWORD>(image.size());
    z.m_pDirHeader = static_cast<DIR_ENTRY*>(HeapAlloc(GetProcessHeap(), 0, image.size()));
    std::memcpy(z.m_pDirHeader, image.data(), image.size());
    z.m_bDirIsMapping = FALSE;
  }
  // Returns a copy, so a test can compare it after later changes to the image. With no image it is
  // empty.
  Bytes image() const {
    const BYTE* p = reinterpret_cast<const BYTE*>(z.m_pDirHeader);
    return p == nullptr ? Bytes{} : Bytes(p, p + z.m_dwDirSize);
  }
  std::vector<DirEntry> list() const { return fixture::parse_dir_image(image()); }
  // The handles are null after a release, not INVALID_HANDLE_VALUE, and the mapping flag is back
  // to FALSE.
  void expect_released() const {
    EXPECT_EQ(z.m_pDirHeader, nullptr);
    EXPECT_EQ(z.m_hDirFile, nullptr);
    EXPECT_EQ(z.m_hDirFileMapping, nullptr);
    EXPECT_FALSE(z.m_bDirIsMapping);
  }

  CZundss z;
};

class Directory : public ::testing::Test {
 protected:
  // A dictation of three header blocks and `blocks` data blocks; only its
  // size counts for the matching.
  std::string dss(uint32_t blocks, const std::string& name = "memo.dss") {
    const std::string path = dir_.file(name);
    fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers(), Bytes(blocks * DSS_BLOCK_SIZE, 0)));
    return path;
  }
  std::string dir_file(const std::string& name = "memo.DIR") const { return dir_.file(name); }
  // The list is laid out in an image of the given size, so a test can make a .DIR file with room
  // for only a few records.
  void write_dir(const std::vector<DirEntry>& entries, size_t size = fixture::kDirImageSize) {
    fixture::write_file(dir_file(), fixture::dir_image(entries, size));
  }

  fixture::TempDir dir_;
};

// ------------------------------------------------------------------ lookup

TEST_F(Directory, LookupFindsTheLivePieceOfAPosition) {
  struct Case {
    const char* what;
    std::vector<DirEntry> list;
    FFD_MILLISECONDS pos;
    int index;  // -1: none
    FFD_MILLISECONDS start;
  };
  // The live pieces last 72 and 48 ms, 120 together; the deleted one between them takes no time.
  // Position 72 still belongs to the first piece, and 73 goes to index 2, which starts at 72.
  const std::vector<DirEntry> three = {piece(kLive, 3), piece(kDeleted, 5), piece(kLive, 2)};
  const std::vector<DirEntry> undoable = {piece(kUndoable, 4), piece(kLive, 1)};
  const Case cases[] = {
      {"first position", three, 0, 0, 0},
      {"inside the first", three, 50, 0, 0},
      {"end of the first", three, 72, 0, 0},
      {"past the first, deleted one skipped", three, 73, 2, 72},
      {"end of the sound", three, 120, 2, 72},
      {"past the sound", three, 121, -1, 0},
      {"far past the sound", three, 0xFFFFFFFFu, -1, 0},
      {"undoable counts as deleted", undoable, 0, 1, 0},
      {"undoable, past", undoable, 25, -1, 0},
      {"empty list", {}, 0, -1, 0},
      {"empty list, later", {}, 5, -1, 0},
      {"reset record", {kResetRecord}, 0, 0, 0},
      {"reset record, its end", {kResetRecord}, 24, 0, 0},
      {"reset record, past", {kResetRecord}, 25, -1, 0},
  };
  for (const Case& c : cases) {
    DirObject o;
    o.use_image(fixture::dir_image(c.list));
    // The odd start value shows that the lookup writes the output even when it finds nothing:
    // those rows expect 0.
    FFD_MILLISECONDS start = 0xDEADBEEF;
    DIR_ENTRY* found = o.z.get_dir_entry(c.pos, &start);
    EXPECT_EQ(found, c.index < 0 ? nullptr : o.z.m_pDirHeader + c.index) << c.what;
    EXPECT_EQ(start, c.start) << c.what;
  }
}

TEST_F(Directory, EveryWalkStopsAtTheCapacityOfAFullImage) {
  // 3,449 one-block records fill a new image; the last 5 bytes look like the
  // start of one more live record, which a walk must not read.
  std::vector<DirEntry> entries;
  // Every record holds one frame of one block, so record i covers the 24 ms from i * 24 and the
  // image has no end record.
  for (uint32_t i = 0; i < kCapacity; ++i) entries.push_back(dir_entry(kLive, i, 0, i, 0, i * 24, i * 24));
  Bytes image = fixture::dir_image(entries);
  for (size_t i = kCapacity * fixture::kDirEntrySize; i < image.size(); ++i) image[i] = 0x01;

  DirObject o(dss(kCapacity));
  o.use_image(image);
  EXPECT_EQ(o.z.dir_capacity(), kCapacity);

  FFD_MILLISECONDS start = 0;
  // The end of the sound, 3449 * 24 = 82776, belongs to the last record, which starts at 82752.
  // One millisecond more must give null, not the stray bytes taken as a record.
  EXPECT_EQ(o.z.get_dir_entry(kCapacity * 24, &start), o.z.m_pDirHeader + kCapacity - 1);
  EXPECT_EQ(start, (kCapacity - 1) * 24);
  EXPECT_EQ(o.z.get_dir_entry(kCapacity * 24 + 1, &start), nullptr);

  LogCapture log;
  o.z.log_dir_entries("full");
  EXPECT_EQ(log.count("info", "full"), 1u);
  size_t status_lines = 0;
  // One status line is logged for each record, so counting them shows how far the dump walked.
  for (const auto& r : log.records()) status_lines += std::string("pDirEntry->Status") == r.name ? 1 : 0;
  EXPECT_EQ(status_lines, kCapacity);

  EXPECT_EQ(o.z.check_dir_dss_matching(), 0u);  // 3,449 blocks counted, not one more
  EXPECT_FALSE(log.has("info", "dwBlocksInFile != dwBlockCounter, try to recover"));

  // The image's end is the end of the list: only the 5 stray bytes go.
  o.z.clear_after_end_record();
  Bytes expected = fixture::dir_image(entries);
  EXPECT_EQ(o.image(), expected);
}

// The dump of the list (log_dir_entries) is pinned in trace_texts_test.cpp.

// ---------------------------------------------------------------- matching

TEST_F(Directory, MatchingCountsBlocksAndRepairsWhereItCan) {
  // Matching adds up end block - start block + 1 over the records, deleted ones included, and
  // compares the sum with the data blocks in the file. Only when they differ is a repair tried,
  // and it can change the list, so each row also gives the list expected afterwards.
  struct Case {
    const char* what;
    std::vector<DirEntry> list;
    uint32_t blocks_in_file;
    DWORD result;
    bool recover_tried;
    std::vector<DirEntry> after;  // the list as the matching leaves it
  };
  const DirEntry whole4 = dir_entry(kLive, 0, 0, 3, 11);
  // Blocks 0 to 2 and 2 to 4 count 3 + 3 = 6, so a file of 5 does not match. In the deleted-piece
  // repair, the piece starting at block 2 of a 2-block file gets its block numbers set to 0 but
  // keeps its positions 48 and 96. In the last row the plain count is 2; the repair counts 0 for
  // the single frame and 1 for the other record, which matches the file.
  const Case cases[] = {
      {"one record over every block", {whole4}, 4, 0, false, {whole4}},
      {"two blocks appended after the last flush", {whole4}, 6, ZUNDSS_DIR_NOT_MATCHING, true, {whole4}},
      {"deleted records count",
       {dir_entry(kLive, 0, 0, 1, 5), dir_entry(kDeleted, 2, 0, 3, 5)},
       4,
       0,
       false,
       {dir_entry(kLive, 0, 0, 1, 5), dir_entry(kDeleted, 2, 0, 3, 5)}},
      {"a shared block counts twice",
       {dir_entry(kLive, 0, 0, 2, 5), dir_entry(kLive, 2, 6, 4, 1)},
       6,
       0,
       false,
       {dir_entry(kLive, 0, 0, 2, 5), dir_entry(kLive, 2, 6, 4, 1)}},
      {"a shared block counted once is no match",
       {dir_entry(kLive, 0, 0, 2, 5), dir_entry(kLive, 2, 6, 4, 1)},
       5,
       ZUNDSS_DIR_NOT_MATCHING,
       true,
       {dir_entry(kLive, 0, 0, 2, 5), dir_entry(kLive, 2, 6, 4, 1)}},
      {"repair: the last piece ends at the old count",
       {dir_entry(kLive, 0, 0, 0, 3), dir_entry(kLive, 2, 0, 5, 0)},
       7,
       0,
       true,
       {dir_entry(kLive, 0, 0, 0, 3), dir_entry(kLive, 2, 0, 7, 0)}},
      {"repair: a piece that starts at the file's end is deleted",
       {dir_entry(kLive, 0, 0, 0, 2), dir_entry(kLive, 2, 0, 5, 1, 48, 96)},
       2,
       0,
       true,
       {dir_entry(kLive, 0, 0, 0, 2), dir_entry(kDeleted, 0, 0, 0, 1, 48, 96)}},
      {"repair: a piece beyond the file's end stays",
       {dir_entry(kLive, 1, 0, 4, 0)},
       0,
       ZUNDSS_DIR_NOT_MATCHING,
       true,
       {dir_entry(kLive, 1, 0, 4, 0)}},
      {"repair: a deleted piece is never changed",
       {dir_entry(kDeleted, 1, 0, 4, 0)},
       1,
       ZUNDSS_DIR_NOT_MATCHING,
       true,
       {dir_entry(kDeleted, 1, 0, 4, 0)}},
      {"empty list, empty file", {}, 0, 0, false, {}},
      // The repair counts a piece of one block as a block only when it holds
      // more than one frame.
      {"repair: the reset record beside a file without data", {kResetRecord}, 0, 0, true, {kResetRecord}},
      {"repair: one frame of one block counts no block",
       {dir_entry(kLive, 0, 0, 0, 0), dir_entry(kLive, 1, 0, 1, 2)},
       1,
       0,
       true,
       {dir_entry(kLive, 0, 0, 0, 0), dir_entry(kLive, 1, 0, 1, 2)}},
  };
  for (const Case& c : cases) {
    DirObject o(dss(c.blocks_in_file));
    o.use_image(fixture::dir_image(c.list));
    LogCapture log;
    // The result and the repair attempt are checked apart, because a result of 0 can come from a
    // plain match or from a repair that worked.
    EXPECT_EQ(o.z.check_dir_dss_matching(), c.result) << c.what;
    EXPECT_EQ(log.has("info", "dwBlocksInFile != dwBlockCounter, try to recover"), c.recover_tried) << c.what;
    EXPECT_TRUE(log.has("info", "Log in check_dir_dss_matching()")) << c.what;
    EXPECT_EQ(o.list(), c.after) << c.what;
  }
}

TEST_F(Directory, SetUpUsesAMatchingListAndResetsOneThatDoesNot) {
  struct Case {
    const char* what;
    std::vector<DirEntry> list;
    uint32_t blocks;
    bool match;
    std::vector<DirEntry> after;
  };
  // Blocks 0 to 3 match a file of 4. With 6 blocks the repair finds nothing to change, and the
  // set-up then replaces the list with the reset record instead of failing.
  const DirEntry whole4 = dir_entry(kLive, 0, 0, 3, 11, 0, 1128);
  const Case cases[] = {
      {"match", {whole4}, 4, true, {whole4}},
      {"N + 2 blocks", {whole4}, 6, false, {kResetRecord}},
      {"repair of 7 blocks",
       {dir_entry(kLive, 0, 0, 0, 3), dir_entry(kLive, 2, 0, 5, 0)},
       7,
       true,
       {dir_entry(kLive, 0, 0, 0, 3), dir_entry(kLive, 2, 0, 7, 0)}},
  };
  for (const Case& c : cases) {
    const std::string path = dss(c.blocks);
    write_dir(c.list);
    DirObject o(path);
    LogCapture log;
    // A list that does not match is not an error to the caller: the set-up returns FFD_NOERROR,
    // and only the log tells which way it went.
    ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR) << c.what;
    const bool match = c.match;
    EXPECT_TRUE(log.has("info", "Existing directory file")) << c.what;
    EXPECT_TRUE(log.has("info", "Log in create_directory_file()")) << c.what;
    EXPECT_EQ(log.has("info", "DSS-file matches with directory file."), match) << c.what;
    EXPECT_EQ(log.has_error(ZUNDSS_DIR_NOT_MATCHING, "by check_dir_sf_matching()"), !match) << c.what;
    EXPECT_EQ(log.has("info", "Dir file not matches with .DSS-file."), !match) << c.what;
    EXPECT_EQ(log.has("info", "No recovering possible, dir file reseted"), !match) << c.what;
    EXPECT_EQ(log.has("info", "Reset dir file"), !match) << c.what;
    EXPECT_EQ(o.z.m_dwDirSize, fixture::kDirImageSize) << c.what;
    // The whole image is compared, not just the list, so leftovers behind the end record would be
    // noticed as well.
    EXPECT_EQ(o.image(), fixture::dir_image(c.after)) << c.what;
    // Set-up and repair write nothing: the file gets the image at the first flush.
    EXPECT_EQ(fixture::read_file(dir_file()), fixture::dir_image(c.list)) << c.what;
  }
}

// ------------------------------------------------------------------ set-up

TEST_F(Directory, ReadWriteSetUpNamesTheFileBesideTheDictation) {
  const std::string path = dss(2, "Memo1.dss");
  // The extension is replaced and the rest of the name kept, including its case. The file is
  // created at once and its handle stays open, while the list itself lives in a heap image until a
  // flush.
  DirObject o(path);
  ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_STREQ(o.z.m_szDirFilePath, dir_.file("Memo1.DIR").c_str());
  EXPECT_EQ(file_size(dir_.file("Memo1.DIR")), 0) << "created, empty until the first flush";
  EXPECT_NE(o.z.m_hDirFile, nullptr);
  EXPECT_EQ(o.z.m_hDirFileMapping, nullptr);
  EXPECT_FALSE(o.z.m_bDirIsMapping);
  EXPECT_EQ(o.z.m_dwDirSize, fixture::kDirImageSize);
  EXPECT_EQ(o.image(), fixture::dir_image({kResetRecord}));
}

TEST_F(Directory, NewDictationEmptiesAFileLeftBehindWithoutMatchingIt) {
  const std::string path = dss(1);
  // The record covers the single block of the file, so the reset below can come only from
  // FFD_CREATE_NEW and not from a failed match.
  write_dir({dir_entry(kLive, 0, 0, 0, 5)});  // would match
  DirObject o(path);
  LogCapture log;
  win32test_reset();
  ASSERT_EQ(o.set_up(path, FFD_CREATE_NEW), FFD_NOERROR);
  EXPECT_FALSE(log.has("info", "Existing directory file"));
  EXPECT_TRUE(log.has("info", "Reset dir file"));
  // The old file's size is not even asked for: its content plays no part when the dictation is
  // new.
  EXPECT_EQ(win32test_calls("GetFileSize"), 0u);
  EXPECT_EQ(file_size(dir_file()), 0);
  EXPECT_EQ(o.image(), fixture::dir_image({kResetRecord}));
}

TEST_F(Directory, FilesTooShortForOneRecordAreDeletedAndCreatedAnew) {
  // A record takes 19 bytes, so 18 is the largest size that is still too short. Such a file is
  // replaced rather than matched, and the image gets the full size of a new one.
  for (size_t size : {0, 1, 18}) {
    const std::string path = dss(3);
    fixture::write_file(dir_file(), Bytes(size, 0x01));
    DirObject o(path);
    LogCapture log;
    win32test_reset();
    ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR) << size;
    EXPECT_EQ(win32test_calls("DeleteFileA"), 1u) << size;
    EXPECT_FALSE(log.has("info", "Log in create_directory_file()")) << size << ": not matched";
    EXPECT_TRUE(log.has("info", "Reset dir file")) << size;
    EXPECT_EQ(file_size(dir_file()), 0) << size;
    EXPECT_EQ(o.z.m_dwDirSize, fixture::kDirImageSize) << size;
    EXPECT_EQ(o.image(), fixture::dir_image({kResetRecord})) << size;
  }
}

TEST_F(Directory, AFileOfOneRecordIsTakenOverAtItsOwnSize) {
  const std::string path = dss(3);
  const DirEntry whole = dir_entry(kLive, 0, 0, 2, 4, 0, 600);
  // The file has room for one record and no end record. The image keeps the file's 19 bytes
  // instead of growing to 65,536, so its capacity is 1 and the list ends where the image ends.
  write_dir({whole}, 19);
  DirObject o(path);
  LogCapture log;
  ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_TRUE(log.has("info", "DSS-file matches with directory file."));
  EXPECT_EQ(o.z.m_dwDirSize, 19u);
  EXPECT_EQ(o.z.dir_capacity(), 1u);
  EXPECT_EQ(o.list(), std::vector<DirEntry>{whole});
}

TEST_F(Directory, BytesAfterTheEndRecordAreClearedWhenTakenOver) {
  const std::string path = dss(4);
  const DirEntry whole = dir_entry(kLive, 0, 0, 3, 11, 0, 1128);
  Bytes image = fixture::dir_image({whole});
  // Offset 24 is byte 5 of the second record. The first byte of that record stays 0, so it still
  // ends the list; the set-up has to clear its other bytes too.
  image[19 + 5] = 0x77;                                                        // inside the end record
  const Bytes stray = fixture::dir_image({dir_entry(kLive, 9, 0, 9, 0)}, 19);  // a record behind it
  // Offset 38 is the third record. It looks live and names block 9, but lying behind the end
  // record it must not be counted, or the 4 blocks would no longer match.
  std::copy(stray.begin(), stray.end(), image.begin() + 38);
  image.back() = 0x55;
  fixture::write_file(dir_file(), image);

  DirObject o(path);
  ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_EQ(o.image(), fixture::dir_image({whole}));
}

TEST_F(Directory, ReadOnlySetUpMapsAZeroImageAndTouchesNoFile) {
  const std::string path = dss(2);
  // This list would match the two blocks, yet the read-only set-up is expected to ignore it and
  // start from the reset record.
  write_dir({dir_entry(kLive, 0, 0, 1, 0)});
  const Bytes before = fixture::read_file(dir_file());
  DirObject o(path, /*read_only=*/true);
  LogCapture log;
  // The reset must follow the constructor, which opens the dictation with CreateFileA; otherwise
  // that call would be counted below.
  win32test_reset();
  ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
  for (const char* call : {"CreateFileA", "DeleteFileA", "ReadFile", "WriteFile", "GetFileSize"}) {
    EXPECT_EQ(win32test_calls(call), 0u) << call;
  }
  EXPECT_TRUE(log.has("info", "Reset dir file"));
  EXPECT_STREQ(o.z.m_szDirFilePath, "");
  EXPECT_EQ(o.z.m_hDirFile, nullptr);
  // A mapping without a .DIR handle is the mark of the read-only state; the flush and the release
  // both behave differently for it.
  EXPECT_NE(o.z.m_hDirFileMapping, nullptr);
  EXPECT_TRUE(o.z.m_bDirIsMapping);
  EXPECT_EQ(o.z.m_dwDirSize, fixture::kDirImageSize);
  EXPECT_EQ(o.image(), fixture::dir_image({kResetRecord}));
  EXPECT_EQ(fixture::read_file(dir_file()), before);
}

TEST_F(Directory, NamesThatCannotBeFormedFailTheSetUp) {
  // The temporary folder's path plus a name and extension of 259 characters.
  const size_t room = 259 - dir_.path().size() - 1;
  struct Case {
    const char* what;
    std::string name;
    FFD_ERROR result;
    const char* text;
  } cases[] = {
      {"no file name", ".dss", FFD_FILE_IO_ERROR, "no filename for DIR-file -> FFD_FILE_IO_ERROR"},
      {"4-character extension, 259 in all", std::string(room - 4, 'n') + ".abc", FFD_NOERROR, nullptr},
      {"3-character extension: 260", std::string(room - 3, 'n') + ".ab", FFD_FILE_IO_ERROR,
       "DIR-file name longer than 259 characters -> FFD_FILE_IO_ERROR"},
      {"no extension: 263", std::string(room, 'n'), FFD_FILE_IO_ERROR,
       "DIR-file name longer than 259 characters -> FFD_FILE_IO_ERROR"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.file(c.name);
    // This guards the arithmetic above: if the folder's path were joined differently, the lengths
    // would no longer sit on the limit.
    ASSERT_EQ(path.size(), c.name.size() + dir_.path().size() + 1);
    DirObject o;
    LogCapture log;
    win32test_reset();
    EXPECT_EQ(o.set_up(path, FFD_OPEN_EXISTING), c.result) << c.what;
    if (c.result == FFD_NOERROR) {
      EXPECT_EQ(std::strlen(o.z.m_szDirFilePath), 259u) << c.what;
      EXPECT_EQ(file_size(o.z.m_szDirFilePath), 0) << c.what;
    } else {
      EXPECT_TRUE(log.has_error(c.result, c.text)) << c.what;
      EXPECT_STREQ(o.z.m_szDirFilePath, "") << c.what;
      // The name is refused before any file is touched, and the path member stays empty.
      EXPECT_EQ(win32test_calls("CreateFileA"), 0u) << c.what;
      o.expect_released();
    }
  }
}

TEST_F(Directory, SetUpFailuresThrowFileIoErrorAndLeaveWhatTheReleaseNeeds) {
  struct Case {
    const char* what;
    bool read_only;
    bool dir_exists;
    // Each fault names a call and which of its next uses is to fail. The set-up first tries to
    // open the .DIR file and then to create it, so failing the creation takes the second
    // CreateFileA; when the file exists, the first has to fail as well.
    std::vector<std::pair<const char*, unsigned>> faults;
    const char* text;
    bool dir_handle;  // m_hDirFile set after the failure
    bool mapping;     // m_hDirFileMapping set and m_bDirIsMapping TRUE
  };
  // Heap, read and view failures share one log text, so the members tell them apart. When the view
  // fails, the mapping handle and its flag are already set while the image pointer is null, and
  // the release has to cope with that mix.
  const Case cases[] = {
      {"neither opened nor created",
       false,
       true,
       {{"CreateFileA", 1}, {"CreateFileA", 2}},
       "GetLastError() after CreateFile(...)",
       false,
       false},
      {"not created", false, false, {{"CreateFileA", 2}}, "GetLastError() after CreateFile(...)", false, false},
      {"size of the file taken over",
       false,
       true,
       {{"GetFileSize", 1}},
       "GetLastError() after GetFileSize(..)",
       true,
       false},
      {"no heap block", false, true, {{"HeapAlloc", 1}}, "GetLastError() after MapViewOfFile(...)", true, false},
      {"read of the file taken over",
       false,
       true,
       {{"ReadFile", 1}},
       "GetLastError() after MapViewOfFile(...)",
       true,
       false},
      {"no mapping",
       true,
       false,
       {{"CreateFileMappingA", 1}},
       "GetLastError() after CreateFileMapping(...)",
       false,
       false},
      {"no view", true, false, {{"MapViewOfFile", 1}}, "GetLastError() after MapViewOfFile(...)", false, true},
  };
  for (const Case& c : cases) {
    const std::string path = dss(1);
    // The folder is shared by the cases, so a .DIR file from the round before has to go before
    // this one decides whether there is one.
    std::remove(dir_file().c_str());
    if (c.dir_exists) write_dir({dir_entry(kLive, 0, 0, 0, 0)});
    DirObject o(path, c.read_only);
    LogCapture log;
    // The reset comes after the constructor and the faults after the reset, so they hit the
    // set-up's own calls and not the opening of the dictation.
    win32test_reset();
    for (const auto& f : c.faults) win32test_fail(f.first, f.second, ERROR_IO_DEVICE);
    EXPECT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_FILE_IO_ERROR) << c.what;
    EXPECT_TRUE(log.has_error(ERROR_IO_DEVICE, c.text)) << c.what;
    EXPECT_EQ(o.z.m_pDirHeader, nullptr) << c.what;
    EXPECT_EQ(o.z.m_hDirFile != nullptr, c.dir_handle) << c.what;
    // A failed open must leave null and not INVALID_HANDLE_VALUE, because the release and the next
    // flush take a handle that is not null as open.
    EXPECT_NE(o.z.m_hDirFile, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(o.z.m_hDirFileMapping != nullptr, c.mapping) << c.what;
    EXPECT_EQ(o.z.m_bDirIsMapping != FALSE, c.mapping) << c.what;
    // What a failed open does with the half-built state.
    EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_NOERROR) << c.what;
    o.expect_released();
  }
}

TEST_F(Directory, TwoDictationsWithOneDirNameCannotBothBeOpenForWriting) {
  const std::string first = dss(1, "memo.dss");
  // Only the extension differs, so both dictations lead to the same memo.DIR.
  const std::string second = dss(1, "memo.ds2");
  DirObject a(first);
  ASSERT_EQ(a.set_up(first, FFD_CREATE_NEW), FFD_NOERROR);
  // The flush puts the first object's list on disk. Without it the file would be empty, and the
  // last check could not show that FFD_CREATE_NEW left it alone.
  ASSERT_EQ(a.z.flush_dir_file(), FFD_NOERROR);
  for (DWORD creation : {FFD_OPEN_EXISTING, FFD_CREATE_NEW}) {
    DirObject b(second);
    LogCapture log;
    EXPECT_EQ(b.set_up(second, creation), FFD_FILE_IO_ERROR) << creation;
    EXPECT_TRUE(log.has_error(ERROR_SHARING_VIOLATION, "GetLastError() after CreateFile(...)")) << creation;
    EXPECT_EQ(b.z.m_hDirFile, nullptr);
  }
  EXPECT_EQ(fixture::read_file(dir_file()), fixture::dir_image({kResetRecord})) << "the first one's file is kept";
}

// ------------------------------------------------------------------- flush

TEST_F(Directory, FlushWritesTheWholeImageFromOffsetZero) {
  struct Case {
    const char* what;
    DWORD creation;
    size_t dir_size;  // 0: no file
  } cases[] = {
      {"new file", FFD_CREATE_NEW, 0},
      {"taken over, 65,536 bytes", FFD_OPEN_EXISTING, fixture::kDirImageSize},
      {"taken over, 100 bytes", FFD_OPEN_EXISTING, 100},
  };
  // The record covers blocks 0 and 1 of the 2-block dictation, so the files taken over match and
  // keep their own size. The one of 100 bytes has room for 5 records and 5 bytes more.
  const DirEntry whole = dir_entry(kLive, 0, 0, 1, 3);
  for (const Case& c : cases) {
    const std::string path = dss(2);
    std::remove(dir_file().c_str());
    if (c.dir_size != 0) write_dir({whole}, c.dir_size);
    DirObject o(path);
    ASSERT_EQ(o.set_up(path, c.creation), FFD_NOERROR) << c.what;
    const size_t size = c.dir_size != 0 ? c.dir_size : fixture::kDirImageSize;
    // The status is changed before each flush, so a flush that wrote nothing would be seen. The
    // unchanged file size shows that the second one starts at offset 0 again and does not append.
    for (uint8_t status : {kUndoable, kLive}) {  // the second flush goes through the handle opened again
      o.z.m_pDirHeader[0].Status = status;
      const Bytes image = o.image();
      EXPECT_EQ(o.z.flush_dir_file(), FFD_NOERROR) << c.what;
      EXPECT_EQ(o.image(), image) << c.what << ": the image itself is not changed";
      EXPECT_EQ(fixture::read_file(dir_file()), image) << c.what;
      EXPECT_EQ(file_size(dir_file()), static_cast<off_t>(size)) << c.what;
    }
  }
}

TEST_F(Directory, FlushFailures) {
  struct Case {
    const char* call;
    const char* text;
  } cases[] = {
      {"WriteFile", "GetLastError() after WriteFile(..) -> FFD_FILE_IO_ERROR"},
      {"CloseHandle", "GetLastError() after CloseHandle(..) -> FFD_FILE_IO_ERROR"},
  };
  for (const Case& c : cases) {
    const std::string path = dss(1);
    std::remove(dir_file().c_str());
    DirObject o(path);
    ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR) << c.call;
    LogCapture log;
    win32test_reset();
    // The flush writes the image, closes the file and opens it again. A failure in either of the
    // first two steps is reported to the caller, while the image stays in memory for another try.
    win32test_fail(c.call, 1, ERROR_DISK_FULL);
    EXPECT_EQ(o.z.flush_dir_file(), FFD_FILE_IO_ERROR) << c.call;
    EXPECT_TRUE(log.has_error(ERROR_DISK_FULL, c.text)) << c.call;
    EXPECT_NE(o.z.m_pDirHeader, nullptr) << c.call << ": the edit stays in the image";
    EXPECT_NE(o.z.m_hDirFile, INVALID_HANDLE_VALUE) << c.call;
    // Only the failed write leaves the file at size 0. By the time CloseHandle fails the image has
    // already been handed to WriteFile, so no size is checked for that case.
    if (std::string(c.call) == "WriteFile") {
      EXPECT_EQ(file_size(dir_file()), 0) << c.call;
    }
    EXPECT_EQ(o.z.flush_dir_file(), FFD_NOERROR) << c.call << ": the next flush goes through";
    EXPECT_EQ(fixture::read_file(dir_file()), o.image()) << c.call;
  }
}

// The file is written and closed before the open that fails: the image is
// stored. Without a handle, the next flush opens the file first and fails
// when it cannot; the release finds no stale handle.
TEST_F(Directory, AFailedOpenAfterTheFlushIsTriedAgainByTheNextOne) {
  const std::string path = dss(1);
  std::remove(dir_file().c_str());
  DirObject o(path);
  ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
  LogCapture log;
  win32test_reset();
  // The handle from the set-up is still open, so the first CreateFileA of this flush is the one
  // after the write and close.
  win32test_fail("CreateFileA", 1, ERROR_DISK_FULL);
  EXPECT_EQ(o.z.flush_dir_file(), FFD_NOERROR);
  EXPECT_TRUE(log.has_error(ERROR_DISK_FULL, "GetLastError() after CreateFile(..) -> FFD_FILE_IO_ERROR"));
  EXPECT_EQ(o.z.m_hDirFile, nullptr);
  EXPECT_EQ(fixture::read_file(dir_file()), o.image());

  // The image is changed so that it differs from the file; otherwise the check that the file kept
  // its old content would prove nothing.
  o.z.m_pDirHeader[0].Status = DIR_ENTRY_USED | DIR_ENTRY_DELETED;
  // Now there is no handle, so the first CreateFileA comes before the write, and failing it means
  // nothing is stored. That is why the same fault gives an error this time.
  win32test_fail("CreateFileA", 1, ERROR_SHARING_VIOLATION);
  log.clear();
  EXPECT_EQ(o.z.flush_dir_file(), FFD_FILE_IO_ERROR) << "it cannot open the file either";
  EXPECT_TRUE(log.has_error(ERROR_SHARING_VIOLATION, "GetLastError() after CreateFile(..) -> FFD_FILE_IO_ERROR"));
  EXPECT_NE(fixture::read_file(dir_file()), o.image()) << "the file keeps what the last flush stored";
  EXPECT_EQ(o.z.m_hDirFile, nullptr);

  // No fault is left, so this flush opens the file, stores the changed image and ends with a
  // handle again.
  EXPECT_EQ(o.z.flush_dir_file(), FFD_NOERROR);
  EXPECT_EQ(fixture::read_file(dir_file()), o.image());
  EXPECT_NE(o.z.m_hDirFile, nullptr);
  EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_NOERROR);
}

TEST_F(Directory, FlushOfAMappingStartsAnEmptyMapping) {
  const std::string path = dss(1);
  DirObject o(path, /*read_only=*/true);
  ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
  // With a mapping the flush releases the view and makes a new zeroed one, so not even the reset
  // record is left; a caller that still needs the list has to fill it in again.
  EXPECT_EQ(o.z.flush_dir_file(), FFD_NOERROR);
  EXPECT_TRUE(o.z.m_bDirIsMapping);
  EXPECT_NE(o.z.m_hDirFileMapping, nullptr);
  EXPECT_EQ(o.image(), Bytes(fixture::kDirImageSize, 0)) << "the list is empty afterwards";

  struct Case {
    const char* call;
    const char* text;
  } cases[] = {
      {"FlushViewOfFile", "GetLastError() after FlushViewOfFile(..) -> FFD_FILE_IO_ERROR"},
      {"UnmapViewOfFile", "by close_dir_memory_mapping()"},
      {"MapViewOfFile", "catched in flush_dir_file()"},
  };
  // The cases follow the order of the steps: flush the view, unmap it, map a new one. A failure in
  // the last step is thrown inside and caught by the flush, so the caller sees a return value in
  // each case.
  for (const Case& c : cases) {
    DirObject m(path, true);
    ASSERT_EQ(m.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
    LogCapture log;
    win32test_reset();
    win32test_fail(c.call, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(m.z.flush_dir_file(), FFD_FILE_IO_ERROR) << c.call;
    EXPECT_TRUE(log.has("error", c.text)) << c.call;
    // The faults are cleared first, so the release runs undisturbed and has to tidy up whatever
    // the failed step left.
    win32test_reset();
    EXPECT_EQ(m.z.close_dir_memory_mapping(), FFD_NOERROR) << c.call;
    m.expect_released();
  }
}

// ----------------------------------------------------------------- release

TEST_F(Directory, ReleaseIsSafeInEveryStateAndASecondOneChangesNothing) {
  const std::string path = dss(1);
  // The read-write object holds a heap image and a file handle, the read-only one a view and a
  // mapping handle. Both have to end in the same released state, and a second call must find
  // nothing left to free.
  for (bool read_only : {false, true}) {
    DirObject o(path, read_only);
    EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_NOERROR) << "nothing set up yet";
    ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
    LogCapture log;
    EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_NOERROR) << read_only;
    o.expect_released();
    EXPECT_FALSE(log.has("error", "GetLastError() after CloseHandle(m_hDirFile)"));
    EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_NOERROR) << read_only;
    o.expect_released();
  }
}

TEST_F(Directory, AFailedReleaseStepKeepsItsMemberAndTheOthersStillRun) {
  struct Case {
    bool read_only;
    const char* call;
    const char* text;
  } cases[] = {
      {false, "HeapFree", "GetLastError() after HeapFree(GetProcessHeap(), 0, m_pDirHeader)"},
      {true, "UnmapViewOfFile", "GetLastError() after UnmapViewOfFile(m_pDirHeader)"},
  };
  const std::string path = dss(1);
  for (const Case& c : cases) {
    DirObject o(path, c.read_only);
    ASSERT_EQ(o.set_up(path, FFD_OPEN_EXISTING), FFD_NOERROR);
    // The pointer is kept for comparison: after the failure the member must still hold this
    // address, or the memory could not be released later.
    DIR_ENTRY* image = o.z.m_pDirHeader;
    LogCapture log;
    win32test_fail(c.call, 1, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_FILE_IO_ERROR) << c.call;
    EXPECT_TRUE(log.has_error(ERROR_INVALID_PARAMETER, c.text)) << c.call;
    EXPECT_EQ(o.z.m_pDirHeader, image) << c.call;
    // The failed first step does not stop the rest: both handles are closed and set to null in the
    // same call.
    EXPECT_EQ(o.z.m_hDirFile, nullptr) << c.call;
    EXPECT_EQ(o.z.m_hDirFileMapping, nullptr) << c.call;
    // A view still mapped is released as a view the next time, not as a heap block.
    EXPECT_EQ(o.z.m_bDirIsMapping != FALSE, c.read_only) << c.call;
    // The fault struck once, so this call frees the image that was left and completes the release.
    EXPECT_EQ(o.z.close_dir_memory_mapping(), FFD_NOERROR) << c.call;
    o.expect_released();
  }
}

}  // namespace
