// The length scan reads the file in large runs while nothing is traced: it
// must leave the block buffer, the file pointer, the reader's fields, the
// block table and the length exactly as the block-by-block scan (the one
// that runs while tracing) leaves them, wherever the scan ends.
#include <gtest/gtest.h>

#include <vector>

#include "block_scan.h"
#include "dss_fixture.h"
#include "log_capture.h"
#include "zundss_log.h"

namespace {

// One data block in stored order: a writer's header with `frames` frames of
// id `id` from offset 6, frame bytes that differ from block to block.
fixture::Block block(uint32_t n, uint8_t frames, uint8_t id) {
  fixture::Block b{};
  const uint8_t header[6] = {0x03, 0x0F, 0xFF, frames, 0xFF, id};
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(n * 7 + k * 13);
  std::copy(header, header + 6, b.begin());
  fixture::swap_pairs(b);
  return b;
}

struct Shape {
  const char* what;
  uint32_t blocks;
  uint32_t other_id_at;  // a block of the other coding type here ends the scan; ~0u: none
  uint32_t refused_at;   // a block with id 7 here (refused, byte 5 replaced); ~0u: none
  size_t last_bytes;     // bytes kept of the last block
  uint32_t leading_empty;
};

struct State {
  std::vector<uint8_t> buffer;
  WORD wFirstFrameOffset = 0;
  BYTE byFramesInBlock = 0;
  DWORD dwNextDataBlock = 0;
  DWORD dwFilePointer = 0;
  DWORD dwFirstDataBlockOffset = 0;
  DWORD dwNrOfDataBlocks = 0;
  std::vector<uint8_t> table;
  FFD_MILLISECONDS msLength = 0;
  FFD_ERROR error = 0;

  bool operator==(const State& o) const {
    return buffer == o.buffer && wFirstFrameOffset == o.wFirstFrameOffset && byFramesInBlock == o.byFramesInBlock &&
           dwNextDataBlock == o.dwNextDataBlock && dwFilePointer == o.dwFilePointer &&
           dwFirstDataBlockOffset == o.dwFirstDataBlockOffset && dwNrOfDataBlocks == o.dwNrOfDataBlocks &&
           table == o.table && msLength == o.msLength && error == o.error;
  }
};

std::ostream& operator<<(std::ostream& out, const State& s) {
  return out << "{offset " << s.wFirstFrameOffset << ", frames " << int(s.byFramesInBlock) << ", next "
             << s.dwNextDataBlock << ", file pointer " << s.dwFilePointer << ", blocks " << s.dwNrOfDataBlocks
             << ", length " << s.msLength << ", error " << s.error << "}";
}

State open_and_look(const std::string& path, bool traced) {
  State s;
  CZundss z;
  {
    std::unique_ptr<LogCapture> log;
    if (traced) log.reset(new LogCapture);
    EXPECT_EQ(ZUNDSS_LOG_ON(), traced);
    FFD_CALLBACK_PARAMS p{};
    p.hDriver = 1;
    FFD_OPEN_INFO_EX ex{0};
    EXPECT_EQ(z.FFDCreateFile(path.c_str(), FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr, p, &s.error, &ex),
              FFD_NOERROR);
  }
  if (s.error != FFD_NOERROR) return s;
  s.buffer.assign(z.m_pDssDataBlock, z.m_pDssDataBlock + DSS_BLOCK_SIZE);
  s.wFirstFrameOffset = z.m_wFirstFrameOffset;
  s.byFramesInBlock = z.m_byFramesInBlock;
  s.dwNextDataBlock = z.m_dwNextDataBlock;
  s.dwFilePointer = SetFilePointer(z.m_hFile, 0, nullptr, FILE_CURRENT);
  s.dwFirstDataBlockOffset = z.m_dwFirstDataBlockOffset;
  s.dwNrOfDataBlocks = z.m_dwNrOfDataBlocks;
  const BYTE* table = reinterpret_cast<const BYTE*>(z.m_pDataBlockHeaders);
  if (table != nullptr) s.table.assign(table, table + z.m_dwNrOfDataBlocks * sizeof(DSS_DATABLOCK_HEADER));
  s.msLength = z.m_msLength;
  return s;
}

TEST(LengthScan, RunsLeaveWhatTheBlockByBlockScanLeaves) {
  zundss_bind_log_flag();  // as DllMain does: log calls follow the module's byte
  constexpr uint32_t kRun = ZUNDSS_BLOCK_SCAN::kRunSize / DSS_BLOCK_SIZE;
  constexpr uint32_t kNone = ~0u;
  const Shape shapes[] = {
      {"one block", 1, kNone, kNone, 512, 0},
      {"a few blocks", 7, kNone, kNone, 512, 0},
      {"one run after the first block", 1 + kRun, kNone, kNone, 512, 0},
      {"one run and one block", 2 + kRun, kNone, kNone, 512, 0},
      {"runs and a part", 3 * kRun + 17, kNone, kNone, 512, 0},
      {"a short last block", 300, kNone, kNone, 300, 0},
      {"a last block of three bytes", 300, kNone, kNone, 3, 0},
      {"a short last block at a run's end", 1 + kRun, kNone, kNone, 100, 0},
      {"the other coding type inside a run", 600, 77, kNone, 512, 0},
      {"the other coding type first in a run", 600, 1 + kRun, kNone, 512, 0},
      {"the other coding type last in a run", 600, kRun, kNone, 512, 0},
      {"the other coding type as a short last block", 40, 39, kNone, 200, 0},
      {"a refused block", 600, kNone, 300, 512, 0},
      {"a refused last block", 300, kNone, 299, 512, 0},
      {"leading blocks without frames", 500, kNone, kNone, 512, 3},
  };
  fixture::TempDir dir;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    fixture::Bytes data;
    for (uint32_t e = 0; e < shape.leading_empty; ++e) {
      const fixture::Block b = block(1000 + e, 0, 0);
      data.insert(data.end(), b.begin(), b.end());
    }
    for (uint32_t n = 0; n < shape.blocks; ++n) {
      const uint8_t id = n == shape.other_id_at ? 2 : n == shape.refused_at ? 7 : 0;
      const fixture::Block b = block(n, 12, id);
      data.insert(data.end(), b.begin(), b.end());
    }
    data.resize(data.size() - (DSS_BLOCK_SIZE - shape.last_bytes));
    const std::string path = dir.file("scan.dss");
    fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers(), data));

    const State traced = open_and_look(path, true);
    const State untraced = open_and_look(path, false);
    EXPECT_EQ(traced.error, FFD_NOERROR);
    EXPECT_EQ(untraced, traced);
    EXPECT_TRUE(untraced.buffer == traced.buffer) << "the block buffer differs";
    EXPECT_TRUE(untraced.table == traced.table) << "the block table differs";
  }
}

}  // namespace
