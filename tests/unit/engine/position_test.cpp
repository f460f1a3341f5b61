// Finding the block of a position on the block table's index: it must stop
// where walking the table record by record stops, edges included.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dss_fixture.h"
#include "engine_fixture.h"
#include "position_search.h"

namespace {

struct Table {
  std::vector<DWORD> counts;
  std::vector<DWORD> sums;  // sums[n]: frames in blocks 0 to n - 1

  explicit Table(std::vector<DWORD> c) : counts(std::move(c)), sums(counts.size() + 1, 0) {
    for (size_t i = 0; i < counts.size(); ++i) sums[i + 1] = sums[i] + counts[i];
  }
  DWORD blocks() const { return static_cast<DWORD>(counts.size()); }
};

// The walk as the positioning describes it: from the piece's first block,
// T' = T + (N - F) * granularity in 32 bits, stop at the first T' > P.
ZUNDSS_BLOCK_SEARCH walk(const Table& t, DWORD start, BYTE first, DWORD a, DWORD p, DWORD g) {
  DWORD tt = a, f = first;
  for (DWORD b = start; b < t.blocks(); ++b) {
    const DWORD end = tt + (t.counts[b] - f) * g;
    if (end > p) return {b, tt, f, TRUE};
    tt = end;
    f = 0;
  }
  if (start >= t.blocks()) return {start, a, first, FALSE};
  return {t.blocks(), tt, 0, FALSE};
}

void expect_same(const Table& t, DWORD start, BYTE first, DWORD a, DWORD p, DWORD g) {
  const ZUNDSS_BLOCK_SEARCH want = walk(t, start, first, a, p, g);
  const ZUNDSS_BLOCK_SEARCH got =
      ZUNDSS_find_block(t.blocks() ? t.sums.data() : nullptr, t.blocks(), start, first, a, p, g);
  ASSERT_EQ(got.dwBlock, want.dwBlock) << "start " << start << "/" << int(first) << " A " << a << " P " << p << " G "
                                       << g;
  ASSERT_EQ(got.msT, want.msT) << "start " << start << "/" << int(first) << " A " << a << " P " << p;
  ASSERT_EQ(got.dwF, want.dwF);
  ASSERT_EQ(got.bFound, want.bFound);
  // A hint, right or wrong, changes nothing.
  for (DWORD hint = 0; hint <= t.blocks() + 1; ++hint) {
    const ZUNDSS_BLOCK_SEARCH hinted =
        ZUNDSS_find_block(t.blocks() ? t.sums.data() : nullptr, t.blocks(), start, first, a, p, g, hint);
    ASSERT_EQ(hinted.dwBlock, want.dwBlock) << "hint " << hint << " start " << start << " P " << p << " G " << g;
    ASSERT_EQ(hinted.msT, want.msT) << "hint " << hint;
    ASSERT_EQ(hinted.dwF, want.dwF) << "hint " << hint;
    ASSERT_EQ(hinted.bFound, want.bFound) << "hint " << hint;
  }
}

TEST(FindBlock, EdgesOfTheWalk) {
  // 13, 0 (a block without frames), 12, 0, 0, 13 frames; 24 ms each.
  const Table t({13, 0, 12, 0, 0, 13});
  const DWORD g = 24;
  for (DWORD p = 0; p <= 40 * g; ++p) {
    expect_same(t, 0, 0, 0, p, g);         // the whole file
    expect_same(t, 0, 5, 0, p, g);         // a piece from frame 5 of block 0
    expect_same(t, 2, 11, 96, p + 96, g);  // from the last frame of block 2, time-line start 96
    expect_same(t, 1, 0, 0, p, g);         // from a block without frames
  }
  // The first block found by the table is where the position lies.
  EXPECT_EQ(ZUNDSS_find_block(t.sums.data(), t.blocks(), 0, 0, 0, 13 * g - 1, g).dwBlock, 0u);
  EXPECT_EQ(ZUNDSS_find_block(t.sums.data(), t.blocks(), 0, 0, 0, 13 * g, g).dwBlock, 2u);
  // At the end of all frames the records run out.
  const ZUNDSS_BLOCK_SEARCH end = ZUNDSS_find_block(t.sums.data(), t.blocks(), 0, 0, 0, 38 * g, g);
  EXPECT_EQ(end.dwBlock, 6u);
  EXPECT_EQ(end.msT, 38 * g);
  EXPECT_FALSE(end.bFound);
  // A piece that starts behind the table keeps its own start.
  for (DWORD start : {6u, 7u, 1000u}) expect_same(t, start, 3, 48, 50, g);
  expect_same(Table({}), 0, 0, 0, 0, g);
}

TEST(FindBlock, MatchesTheWalkOnRandomTables) {
  std::mt19937 rng(20240601);
  auto pick = [&](DWORD lo, DWORD hi) { return std::uniform_int_distribution<DWORD>(lo, hi)(rng); };
  const DWORD granularities[] = {16, 24, 30, 36, 1, 1000, 0x10000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int round = 0; round < 3000; ++round) {
    std::vector<DWORD> counts(pick(0, 40));
    for (DWORD& c : counts) {
      const DWORD kind = pick(0, 9);
      c = kind < 2 ? 0 : kind < 8 ? pick(1, 13) : pick(14, 255);
    }
    const Table t(counts);
    const DWORD g = granularities[pick(0, 9)];
    const DWORD start = pick(0, t.blocks() + 1);
    // Mostly a first frame inside its block, now and then one behind it.
    const BYTE first =
        static_cast<BYTE>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, start < t.blocks() ? counts[start] : 3));
    const DWORD a = pick(0, 3) == 0 ? pick(0, 0xFFFFFFFFu) : pick(0, 100) * g;
    for (int k = 0; k < 8; ++k) {
      DWORD p;
      switch (pick(0, 3)) {
        case 0:
          p = pick(0, 0xFFFFFFFFu);
          break;
        case 1:  // on or next to the end of a block
          p = a + (t.sums[pick(0, t.blocks())] - (start < t.blocks() ? t.sums[start] : 0) - first) * g + pick(0, 2) - 1;
          break;
        default:
          p = a + pick(0, 400) * g + pick(0, 1);
      }
      expect_same(t, start, first, a, p, g);
    }
  }
}

}  // namespace

// Where positioning leaves the block reader: at the block and frame index of
// the frame that a time-line position denotes, through pieces in any order.
namespace {

class BlockPosition : public ::testing::Test {
 protected:
  uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }

  // Opens read-only a dictation of random layout; its frames' places in `layout`.
  void open(CZundss& z, std::vector<fixture::FrameInfo>* layout) {
    static const uint8_t kIds[] = {0, 2, 3, 6};
    const uint8_t id = kIds[pick(0, 3)];
    const uint32_t count = pick(1, 100);
    fixture::LayoutOptions options;
    for (uint32_t n = 0; n + 1 < count; ++n) {
      if (pick(0, 15) == 0) options.breaks.push_back({n, pick(0, 2)});
    }
    options.leading_empty_blocks = pick(0, 5) == 0 ? 1 : 0;
    std::vector<fixture::Frame> frames;
    for (uint32_t n = 0; n < count; ++n) frames.push_back(fixture::make_frame(id, n, id == 3 && pick(0, 1) == 0));
    fixture::Header2 h2;
    h2.byCompressionId = id;
    const fixture::DataBlocks data = fixture::data_blocks(frames, options);
    const std::string path = dir_.file("p" + std::to_string(++files_) + ".dss");
    fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers({}, h2), data.bytes));
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_OPEN_INFO_EX ex{0};
    FFD_ERROR error = 99;
    z.FFDCreateFile(path.c_str(), FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr, params, &error, &ex);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_EQ(z.m_msLength, count * z.m_msGranularity);
    *layout = data.frames;
  }

  void expect_at(CZundss& z, FFD_MILLISECONDS ms, const fixture::FrameInfo& frame) {
    ASSERT_EQ(z.go_to_position(ms), FFD_NOERROR) << ms;
    EXPECT_EQ(z.m_dwNextDataBlock, frame.block + 1) << ms;
    EXPECT_EQ(z.m_wFrameIndex, frame.index) << ms;
  }

  void expect_behind_the_data(CZundss& z, FFD_MILLISECONDS ms) {
    ASSERT_EQ(z.go_to_position(ms), FFD_NOERROR) << ms;
    EXPECT_EQ(z.m_dwNextDataBlock, z.m_dwNrOfDataBlocks) << ms;
    EXPECT_EQ(z.m_wFrameIndex, 0) << ms;
  }

  fixture::TempDir dir_;
  int files_ = 0;
  std::mt19937 rng_{20240612};
};

TEST_F(BlockPosition, EveryFrameOfTheFileInFileOrderIsFound) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CZundss z;
    std::vector<fixture::FrameInfo> layout;
    open(z, &layout);
    if (HasFatalFailure()) return;
    const FFD_MILLISECONDS g = z.m_msGranularity;
    for (uint32_t n = 0; n < layout.size(); ++n) {
      expect_at(z, n * g, layout[n]);
      expect_at(z, n * g + g - 1, layout[n]);
    }
    // The end of the sound: behind the last block, blocks without frames
    // and a block with only the tail of the last frame included.
    expect_behind_the_data(z, static_cast<FFD_MILLISECONDS>(layout.size()) * g);
    z.FFDClose();
  }
}

TEST_F(BlockPosition, EveryFrameOfPiecesOutOfFileOrderIsFound) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CZundss z;
    std::vector<fixture::FrameInfo> layout;
    open(z, &layout);
    if (HasFatalFailure()) return;
    const uint32_t count = static_cast<uint32_t>(layout.size());
    if (count < 2) continue;
    // The file's frames split at `split`, the second part played first.
    const uint32_t split = pick(1, count - 1);
    const FFD_MILLISECONDS g = z.m_msGranularity;
    const fixture::DirEntry tail = fixture::dir_entry_for(layout, split, count - 1, g);
    const fixture::DirEntry head = fixture::dir_entry_for(layout, 0, split - 1, g);
    const fixture::Bytes image = fixture::dir_image({tail, head});
    std::copy(image.begin(), image.end(), reinterpret_cast<BYTE*>(z.m_pDirHeader));

    std::vector<uint32_t> order;
    for (uint32_t n = split; n < count; ++n) order.push_back(n);
    for (uint32_t n = 0; n < split; ++n) order.push_back(n);
    for (uint32_t t = 0; t < count; ++t) {
      // The end of the first piece belongs to it and stands behind its last
      // frame, here the end of the data.
      if (t == count - split) {
        expect_behind_the_data(z, t * g);
      } else {
        expect_at(z, t * g, layout[order[t]]);
      }
      expect_at(z, t * g + g - 1, layout[order[t]]);
    }
    // The end of the second piece: the frame that follows it in the file.
    expect_at(z, count * g, layout[split]);
    z.FFDClose();
  }
}

}  // namespace
