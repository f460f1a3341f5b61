// The close's decisions: the waits of the retry rule and the kind of close
// that a piece list asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "close_retry.h"
#include "dss_fixture.h"
#include "log_capture.h"
#include "zundss.h"

namespace {

using fixture::DirEntry;

TEST(CloseRetry, WaitsOneTwoFourUpTo512MsAfterEachFailedTry) {
  // A wait follows each failed try, the tenth included: total failure costs ten waits, 1023 ms
  // together, while success at the tenth try costs nine, 511 ms. Success at once waits for
  // nothing.
  const struct {
    int succeeds_at;  // 0: never
    int tries;
    std::vector<DWORD> waits;
  } rows[] = {
      {1, 1, {}},
      {3, 3, {1, 2}},
      {10, 10, {1, 2, 4, 8, 16, 32, 64, 128, 256}},
      {0, 10, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}},
  };
  for (const auto& row : rows) {
    int tries = 0;
    std::vector<DWORD> waits;
    // The wait is passed in as a function, so the test records the times instead of sleeping.
    // tries is raised before the comparison, so a row with 0 does not succeed.
    const bool done = ZUNDSS_retry([&] { return ++tries == row.succeeds_at; }, [&](DWORD ms) { waits.push_back(ms); });
    EXPECT_EQ(done, row.succeeds_at != 0) << row.succeeds_at;
    EXPECT_EQ(tries, row.tries) << row.succeeds_at;
    EXPECT_EQ(waits, row.waits) << row.succeeds_at;
  }
}

DirEntry piece(uint8_t status, uint32_t ms_start, uint32_t ms_end, uint32_t end_block) {
  return fixture::dir_entry(status, 0, 0, end_block, 0, ms_start, ms_end);
}

TEST(KindOfClose, OnlyOneChainFromZeroToTheLastBlockStaysInPlace) {
  using fixture::kDeleted;
  using fixture::kLive;
  // A normal close needs live records that start at 0, meet each other exactly and reach the last
  // block. With 10 blocks that is block 9: an end at 8 asks for a rebuild, 9 or 12 does not. A
  // second piece starting at 96, where the first ends, keeps the chain; one starting at 120 breaks
  // it.
  const struct {
    const char* what;
    std::vector<DirEntry> list;
    DWORD blocks;
    int kind;
  } rows[] = {
      {"one live piece from 0 to the last block", {piece(kLive, 0, 4644, 9)}, 10, ZUNDSS_CLOSE_NORMAL},
      {"ending past the last block", {piece(kLive, 0, 4644, 12)}, 10, ZUNDSS_CLOSE_NORMAL},
      {"ending before the last block", {piece(kLive, 0, 4644, 8)}, 10, ZUNDSS_CLOSE_REBUILD},
      {"starting after position 0", {piece(kLive, 24, 4644, 9)}, 10, ZUNDSS_CLOSE_REBUILD},
      {"a deleted record", {piece(kLive, 0, 96, 9), piece(kDeleted, 96, 200, 9)}, 10, ZUNDSS_CLOSE_REBUILD},
      {"an undoable record", {piece(kLive | kDeleted | DIR_ENTRY_UNDOABLE, 0, 96, 9)}, 10, ZUNDSS_CLOSE_REBUILD},
      {"two pieces in file order, the second after the first's last frame",
       {piece(kLive, 0, 96, 4), piece(kLive, 120, 4644, 9)},
       10,
       ZUNDSS_CLOSE_REBUILD},
      {"two records that meet at the first's last frame",
       {piece(kLive, 0, 96, 4), piece(kLive, 96, 4644, 9)},
       10,
       ZUNDSS_CLOSE_NORMAL},
      {"no data block: the reset record", {piece(kLive, 0, 0, 0)}, 0, ZUNDSS_CLOSE_REBUILD},
      // A list without sound keeps no block of the file (a first write that
      // failed after a block reached the disk): rebuilt to the headers.
      {"one data block, an empty list", {}, 1, ZUNDSS_CLOSE_REBUILD},
      {"one data block, the reset record while no frame is counted", {piece(kLive, 0, 0, 0)}, 1, ZUNDSS_CLOSE_REBUILD},
  };
  for (const auto& row : rows) {
    CZundss z;
    fixture::Bytes image = fixture::dir_image(row.list);
    // The object borrows the vector's memory here. The pointer is taken back at the end of each
    // round, because image is destroyed before z.
    z.m_pDirHeader = reinterpret_cast<DIR_ENTRY*>(image.data());
    z.m_dwDirSize = static_cast<DWORD>(image.size());
    z.m_dwNrOfDataBlocks = row.blocks;
    LogCapture log;
    int kind = 0;
    z.get_kind_of_close(&kind);
    EXPECT_EQ(kind, row.kind) << row.what;
    // The decision is also logged exactly once, as "1" for a rebuild and "2" for a normal close.
    EXPECT_EQ(log.count("value", row.kind == ZUNDSS_CLOSE_REBUILD ? "1" : "2"), 1u) << row.what;
    z.m_pDirHeader = nullptr;
  }
}

TEST(KindOfClose, AListThatFillsTheImageEndsAtTheImageEnd) {
  // Three records and no end record: a walk must not read behind them.
  std::vector<DirEntry> list = {piece(DIR_ENTRY_USED, 0, 96, 2), piece(DIR_ENTRY_USED, 96, 200, 3),
                                piece(DIR_ENTRY_USED, 200, 300, 4)};
  // Three records of 19 bytes make an image of 57 bytes with no room for an end record, so
  // m_dwDirSize is the only thing that can stop the walk. The records meet at 96 and 200 and end
  // at block 4, the last of 5, hence the normal close.
  fixture::Bytes image = fixture::dir_image(list, 3 * fixture::kDirEntrySize);
  CZundss z;
  z.m_pDirHeader = reinterpret_cast<DIR_ENTRY*>(image.data());
  z.m_dwDirSize = static_cast<DWORD>(image.size());
  z.m_dwNrOfDataBlocks = 5;
  int kind = 0;
  z.get_kind_of_close(&kind);
  EXPECT_EQ(kind, ZUNDSS_CLOSE_NORMAL);
  z.m_pDirHeader = nullptr;
}

}  // namespace
