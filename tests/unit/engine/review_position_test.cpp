// Where positioning leaves the block reader: at the block and frame index of
// the frame that a time-line position denotes, through pieces in any order.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dss_fixture.h"
#include "engine_fixture.h"

namespace {

class ReviewPosition : public ::testing::Test {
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

TEST_F(ReviewPosition, TheWholeFileInItsOwnOrder) {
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

TEST_F(ReviewPosition, PiecesOutOfFileOrder) {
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
