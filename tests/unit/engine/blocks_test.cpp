// Data blocks: header decoding, the block check, frame sizes, the block
// reader, the compression-id check and the ms/bytes conversions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "block_header.h"
#include "crypt_datablock.h"
#include "dss_fixture.h"
#include "engine_fixture.h"
#include "frame_size.h"
#include "log_capture.h"

namespace {

// Working-order header bytes 0 to 5 of a block with this first-frame offset.
std::array<BYTE, 6> header(unsigned offset, BYTE count, BYTE count2, BYTE id) {
  // The offset fills the top nine bits of W, so it must not exceed 511; a larger one would lose
  // its high bits in the cast to BYTE. Offset 6 gives 0x0300 | 0x0F = 0x030F, stored as 0x03,
  // 0x0F.
  const unsigned W = (offset << 7) | 0x0F;
  return {static_cast<BYTE>(W >> 8), static_cast<BYTE>(W & 0xFF), 0xFF, count, count2, id};
}

// Two encodings are pinned. In the first and third case the offset is the top nine bits of bytes 0
// and 1: 0x030F >> 7 = 6 and 0x1F8F >> 7 = 63. In the second case those nine bits are 0, and the
// expected 390 equals 0x0C30 >> 3, the value held in bytes 1 and 2.
TEST(BlockHeader, FirstFrameOffsets) {
  const struct {
    std::array<BYTE, 3> bytes;
    WORD offset;
  } cases[] = {{{0x03, 0x0F, 0xFF}, 6}, {{0x00, 0x0C, 0x30}, 390}, {{0x1F, 0x8F, 0xFF}, 63}};
  for (const auto& c : cases) {
    const BYTE h[6] = {c.bytes[0], c.bytes[1], c.bytes[2], 1, 0xFF, 0};
    EXPECT_EQ(ZUNDSS_first_frame_offset(h), c.offset);
  }
  for (unsigned offset : {6u, 47u, 300u, 511u}) {
    EXPECT_EQ(ZUNDSS_first_frame_offset(header(offset, 1, 0xFF, 0).data()), offset);
  }
}

TEST(BlockHeader, FrameCountAndBlockCheck) {
  // Byte 3 gives the count, and byte 4 takes over when byte 3 is 0 or 255. The count is then held
  // against the block at 41 bytes a frame plus the offset: 14 + 533 = 547 passes, 20 + 533 = 553
  // gives 0. With 56 bytes a frame, the 13 frames of id 6 would come to 734.
  const struct {
    std::array<BYTE, 6> h;
    BYTE frames;
  } cases[] = {
      {header(6, 7, 0x00, 0), 7},     {header(6, 7, 0x33, 0), 7},      // byte 4 does not count
      {header(6, 0, 5, 0), 5},        {header(6, 255, 255, 0), 0},     // 255 in byte 4 counts as 0
      {header(6, 255, 3, 0), 3},      {header(6, 13, 0xFF, 0), 13},    // 13 * 41 + 6 = 539
      {header(14, 13, 0xFF, 0), 13},  {header(20, 13, 0xFF, 0), 0},    // 553 is refused
      {header(6, 14, 0xFF, 0), 0},    {header(6, 200, 0xFF, 2), 200},  // ids 2 and 3 always pass
      {header(6, 200, 0xFF, 3), 200}, {header(6, 3, 0xFF, 7), 0},
      {header(6, 3, 0xFF, 5), 3},     {header(6, 13, 0xFF, 6), 13},  // 41 counts for id 6 too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZUNDSS_checked_frame_count(c.h.data()), c.frames)
        << int(c.h[3]) << "/" << int(c.h[4]) << " id " << int(c.h[5]) << " offset "
        << ZUNDSS_first_frame_offset(c.h.data());
  }
}

TEST(Frames, SizesByCompressionId) {
  // Id 1 picks its size by the top bit of byte 0 (0x7F gives 9, 0x80 gives 41), id 3 by bit 1 of
  // byte 1 (0x02 gives 4, 0xFD gives 24). Each pair of rows has just that bit set, then just that
  // bit clear, or the reverse.
  const struct {
    BYTE id, byte0, byte1;
    FFD_ERROR result;
    DWORD size;
  } cases[] = {
      {0, 0, 0, FFD_NOERROR, 41},
      {1, 0x7F, 0, FFD_NOERROR, 9},
      {1, 0x80, 0, FFD_NOERROR, 41},
      {2, 0, 0xFF, FFD_NOERROR, 24},
      {3, 0, 0x02, FFD_NOERROR, 4},
      {3, 0, 0xFD, FFD_NOERROR, 24},
      {4, 0, 0, FFD_NOERROR, 41},
      {6, 0, 0, FFD_NOERROR, 56},
      {5, 0, 0, FFD_INVALID_FORMATTAG, 0},
      {7, 0, 0, FFD_INVALID_FORMATTAG, 0},
      {255, 0, 0, FFD_INVALID_FORMATTAG, 0},
  };
  for (const auto& c : cases) {
    const BYTE frame[2] = {c.byte0, c.byte1};
    // 1234 is no frame size, so the rows that expect 0 prove that a refused id writes 0 instead of
    // leaving the output alone.
    DWORD size = 1234;
    EXPECT_EQ(ZUNDSS_get_size_of_frame(frame, c.id, &size), c.result) << int(c.id);
    EXPECT_EQ(size, c.size) << int(c.id);
  }
}

TEST(Blocks, CompressionIdAgainstCodingType) {
  CZundss z;
  BYTE block[512] = {};
  z.m_pDssDataBlock = block;
  // Coding type 0x20 goes with ids 0, 1, 4 and 6, and 0x10 with ids 2 and 3. Id 5 is refused here
  // although the block check lets it through.
  const struct {
    BYTE id;
    WORD coding;
    FFD_ERROR result;
  } cases[] = {{0, 0x20, 0},
               {1, 0x20, 0},
               {4, 0x20, 0},
               {6, 0x20, 0},
               {2, 0x10, 0},
               {3, 0x10, 0},
               {0, 0x10, FFD_INVALID_FORMATTAG},
               {6, 0x10, FFD_INVALID_FORMATTAG},
               {2, 0x20, FFD_INVALID_FORMATTAG},
               {5, 0x20, FFD_INVALID_FORMATTAG},
               {7, 0x20, FFD_INVALID_FORMATTAG},
               {9, 0x10, FFD_INVALID_FORMATTAG}};
  for (const auto& c : cases) {
    block[5] = c.id;
    z.m_ffdSampinfo.wCodingType = c.coding;
    EXPECT_EQ(z.check_compressionId(), c.result) << int(c.id) << " " << c.coding;
  }
  // The array is declared after z and dies first, so the pointer is cleared before z's destructor
  // could meet a dangling one.
  z.m_pDssDataBlock = nullptr;
}

// Both conversions count whole frames first and multiply afterwards, dropping the remainder: 100
// bytes / 42 = 2 frames = 48 ms, and 50 ms / 24 = 2 frames = 84 bytes. Less than one frame gives
// 0.
TEST(Blocks, MillisecondsAndHostBytes) {
  CZundss z;
  z.m_ffdSampinfo.wBlockAlign = 42;
  z.m_msGranularity = 24;
  const struct {
    DWORD bytes;
    FFD_MILLISECONDS ms;
  } to_ms[] = {{100, 48}, {41, 0}, {42, 24}, {0, 0}};
  for (const auto& c : to_ms) {
    FFD_MILLISECONDS ms = 7;
    EXPECT_EQ(z.get_ms_from_bytes(c.bytes, &ms), FFD_NOERROR);
    EXPECT_EQ(ms, c.ms) << c.bytes;
  }
  const struct {
    FFD_MILLISECONDS ms;
    DWORD bytes;
  } to_bytes[] = {{50, 84}, {23, 0}, {24, 42}, {4680, 8190}};
  for (const auto& c : to_bytes) {
    DWORD bytes = 7;
    EXPECT_EQ(z.get_bytes_from_ms(c.ms, &bytes), FFD_NOERROR);
    EXPECT_EQ(bytes, c.bytes) << c.ms;
  }
  // TrueSpeech slots: 25 bytes, 30 ms. Beyond 32 bits the result stays at
  // the largest value rather than wrapping to a small position.
  z.m_ffdSampinfo.wBlockAlign = 25;
  z.m_msGranularity = 30;
  // 143165577 slots of 30 ms make 4294967310, which is 15 above 0xFFFFFFFF and would wrap to 14.
  // One slot fewer makes 4294967280, which still fits and must come back exact.
  FFD_MILLISECONDS far = 0;
  EXPECT_EQ(z.get_ms_from_bytes(25u * 143165577u, &far), FFD_NOERROR);
  EXPECT_EQ(far, 0xFFFFFFFFu);
  EXPECT_EQ(z.get_ms_from_bytes(25u * 143165576u, &far), FFD_NOERROR);
  EXPECT_EQ(far, 143165576u * 30u);
  z.m_ffdSampinfo.wBlockAlign = 57;
  z.m_msGranularity = 16;
  DWORD bytes = 0;
  EXPECT_EQ(z.get_bytes_from_ms(0xFFFFFFF0u, &bytes), FFD_NOERROR);
  EXPECT_EQ(bytes, 0xFFFFFFFFu);

  LogCapture log;
  DWORD untouched = 7;
  // Each conversion refuses its own divisor when it is 0: the block align for bytes to ms, the
  // granularity for ms to bytes. The output is not written on this path, so one variable can keep
  // its 7 through both calls.
  z.m_ffdSampinfo.wBlockAlign = 0;
  EXPECT_EQ(z.get_ms_from_bytes(100, &untouched), FFD_GRANULARITY_ERROR);
  EXPECT_TRUE(log.has_error(18, "Block align must not be 0 -> FFD_GRANULARITY_ERROR"));
  z.m_msGranularity = 0;
  EXPECT_EQ(z.get_bytes_from_ms(100, &untouched), FFD_GRANULARITY_ERROR);
  EXPECT_TRUE(log.has_error(18, "m_msGranularity must not be 0 -> FFD_GRANULARITY_ERROR"));
  EXPECT_EQ(untouched, 7u);
}

TEST(Blocks, TableKeepsFramesBeforeEachBlock) {
  CZundss z;
  // These records count 10, 0, 0 and 4 frames. The third has 0 in byte 3 and 255 in byte 4, which
  // counts as 0; the fourth falls back to byte 4.
  const std::array<BYTE, 6> records[] = {header(6, 10, 0xFF, 0), header(20, 13, 0xFF, 0) /* refused */,
                                         header(6, 0, 0xFF, 0), header(6, 255, 4, 0)};
  for (const auto& r : records) ASSERT_TRUE(z.append_block_record(r.data()));
  ASSERT_EQ(z.m_dwNrOfDataBlocks, 4u);
  // The table is a running sum with one entry more than there are blocks: entry i holds the frames
  // before block i and the last entry the total. A refused block adds 0 but keeps its place, so
  // indexes stay equal to block numbers.
  const DWORD expected[] = {0, 10, 10, 10, 14};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(z.m_pdwFramesBefore[i], expected[i]) << i;
  // The records keep the bytes as given, the refused one included.
  EXPECT_EQ(std::memcmp(&z.m_pDataBlockHeaders[1], records[1].data(), 6), 0);
  // Appending up to 204 blocks checks that the sums carry on as the table gets longer: 14 + 200 *
  // 10.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(z.append_block_record(records[0].data()));
  EXPECT_EQ(z.m_pdwFramesBefore[204], 14u + 2000);
}

class BlockReader : public ::testing::Test {
 protected:
  // A file of stored blocks, each given in working order; no header blocks.
  std::string write(std::vector<fixture::Block> working, size_t cut = 0) {
    fixture::Bytes bytes;
    for (fixture::Block& b : working) {
      fixture::swap_pairs(b);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // The cut comes off the end of the stored bytes, which leaves the last block short. It must
    // not exceed the total, because the subtraction is unsigned.
    bytes.resize(bytes.size() - cut);
    const std::string path = dir_.file("blocks.dss");
    fixture::write_file(path, bytes);
    return path;
  }
  static fixture::Block block(const std::array<BYTE, 6>& h, BYTE fill = 0) {
    fixture::Block b;
    // The fill has to come first, since it covers the header bytes too.
    b.fill(fill);
    std::copy(h.begin(), h.end(), b.begin());
    return b;
  }
  fixture::TempDir dir_;
};

TEST_F(BlockReader, SwapsPairsIntoWorkingOrder) {
  const std::string path = write({block({0x03, 0x0F, 0xFF, 0x00, 0xFF, 0x04}, 0x11)});
  // Checking the stored bytes first matters: if neither the fixture nor the reader swapped, the
  // comparison after the read would still pass.
  const fixture::Bytes stored = fixture::read_file(path);
  const BYTE on_disk[6] = {0x0F, 0x03, 0x00, 0xFF, 0x04, 0xFF};
  EXPECT_EQ(std::memcmp(stored.data(), on_disk, 6), 0);
  OpenedObject o(path);
  EXPECT_EQ(o.z.read_next_datablock(), 0u);
  const BYTE working[6] = {0x03, 0x0F, 0xFF, 0x00, 0xFF, 0x04};
  EXPECT_EQ(std::memcmp(o.z.m_pDssDataBlock, working, 6), 0);
  EXPECT_EQ(o.z.m_wFirstFrameOffset, 6);
  EXPECT_EQ(o.z.m_byFramesInBlock, 0);
  EXPECT_EQ(o.z.m_dwNextDataBlock, 1u);
}

TEST_F(BlockReader, RefusedBlockGetsTheIdOfTheRate) {
  const std::string path =
      write({block(header(6, 3, 0xFF, 7)), block(header(6, 14, 0xFF, 0)), block(header(6, 3, 0xFF, 2))});
  for (DWORD rate : {8000u, 16000u, 12000u, 0u}) {
    OpenedObject o(path);
    o.z.m_ffdSampinfo.dwSamplesPerSec = rate;
    // The first block is refused for its id 7, the second because 14 * 41 + 6 = 580 is too long.
    // Both get an id chosen by the sample rate, while the third passes the check and keeps id 2.
    const BYTE expected = rate == 8000 ? 4 : rate == 16000 ? 6 : 0;
    ASSERT_EQ(o.z.read_next_datablock(), 0u);
    EXPECT_EQ(o.z.m_byFramesInBlock, 0);
    EXPECT_EQ(o.z.m_pDssDataBlock[5], expected) << rate;
    EXPECT_EQ(o.z.m_pDssDataBlock[3], 3);  // bytes 3 and 4 stay as read
    ASSERT_EQ(o.z.read_next_datablock(), 0u);
    EXPECT_EQ(o.z.m_byFramesInBlock, 0);
    EXPECT_EQ(o.z.m_pDssDataBlock[5], expected);
    ASSERT_EQ(o.z.read_next_datablock(), 0u);
    EXPECT_EQ(o.z.m_byFramesInBlock, 3);
    EXPECT_EQ(o.z.m_pDssDataBlock[5], 2);
    EXPECT_EQ(o.z.m_dwNextDataBlock, 3u);
  }
}

TEST_F(BlockReader, ShortLastBlockThenEndOfFile) {
  // Two blocks less 256 bytes leave 768, so the second read gets only half a block. The different
  // fills show which read a byte in the buffer came from.
  const std::string path = write({block(header(6, 2, 0xFF, 0), 0x22), block(header(6, 1, 0xFF, 0), 0x33)}, 256);
  OpenedObject o(path);
  LogCapture log;
  ASSERT_EQ(o.z.read_next_datablock(), 0u);
  ASSERT_EQ(o.z.read_next_datablock(), 0u);  // 256 bytes: still a block
  EXPECT_EQ(o.z.m_byFramesInBlock, 1);
  EXPECT_EQ(o.z.m_pDssDataBlock[100], 0x33);
  EXPECT_EQ(o.z.m_pDssDataBlock[300], 0x22);  // beyond the bytes read: what the buffer held
  EXPECT_EQ(o.z.m_dwNextDataBlock, 2u);
  // Reading on at the end must change nothing further: the position stays at 2, and the count and
  // offset stay 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.z.read_next_datablock(), 1u);
    EXPECT_EQ(o.z.m_dwNextDataBlock, 2u);
    EXPECT_EQ(o.z.m_byFramesInBlock, 0);
    EXPECT_EQ(o.z.m_wFirstFrameOffset, 0);
  }
  EXPECT_TRUE(log.has("info", "End of File reached"));
  EXPECT_EQ(o.z.m_pDssDataBlock[100], 0x33);  // the buffer keeps the last block
}

TEST_F(BlockReader, FailedReadThrowsAndInvalidEncryptionTypeRefuses) {
  const std::string path = write({block(header(6, 2, 0xFF, 0)), block(header(6, 2, 0xFF, 0))});
  OpenedObject o(path);
  win32test_fail("ReadFile", 1, ERROR_IO_DEVICE);
  EXPECT_EQ(thrown_by([&] { o.z.read_next_datablock(); }), FFD_FILE_IO_ERROR);
  win32test_reset();

  LogCapture log;
  // Both flags are set so that the reader gets as far as choosing a cipher, where type 9 is
  // refused. The next block is still 0 afterwards, so neither failure moved the position.
  o.z.m_bEncrypted = TRUE;
  o.z.m_bPasswordValid = TRUE;
  o.z.m_EncryptionInfo.wEncryptionType = 9;
  EXPECT_EQ(o.z.read_next_datablock(), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_EQ(o.z.m_byFramesInBlock, 0);
  EXPECT_EQ(o.z.m_dwNextDataBlock, 0u);
  EXPECT_TRUE(log.has("warning", "invalid encryption type"));
}

}  // namespace

namespace {

// A block of an "enc" file is deciphered after the swap, with the key of its
// type, only while a password has been accepted.
TEST_F(BlockReader, DeciphersOnlyWithAnAcceptedPassword) {
  fixture::Block plain = block(header(6, 5, 0xFF, 0));
  for (size_t i = 6; i < 512; ++i) plain[i] = static_cast<uint8_t>(i * 7);
  const BYTE key128[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  BYTE key256[32];
  for (int i = 0; i < 32; ++i) key256[i] = static_cast<BYTE>(0xA0 + i);
  for (uint16_t type : {DSS_ENCRYPTION_AES128, DSS_ENCRYPTION_AES256}) {
    fixture::Block enciphered = plain;
    // The block is enciphered in working order and write() swaps it afterwards, so the reader has
    // to swap back before it deciphers.
    ASSERT_TRUE(type == DSS_ENCRYPTION_AES128 ? crypt_datablock(16, key128, enciphered.data(), 1)
                                              : crypt_datablock(32, key256, enciphered.data(), 1));
    // The same block is stored twice: the first read runs without an accepted password, the second
    // with one.
    const std::string path = write({enciphered, enciphered});
    OpenedObject o(path);
    o.z.m_bEncrypted = TRUE;
    o.z.m_EncryptionInfo.wEncryptionType = type;
    // Both keys are filled in for either type, so picking the wrong one would show up as a
    // mismatch with the plain block.
    std::memcpy(o.z.m_byKey128, key128, 16);
    std::memcpy(o.z.m_byKey256, key256, 32);
    ASSERT_EQ(o.z.read_next_datablock(), 0u);
    EXPECT_EQ(std::memcmp(o.z.m_pDssDataBlock, enciphered.data(), 512), 0) << "no password: left enciphered";
    EXPECT_EQ(o.z.m_byFramesInBlock, 5);  // the header is clear either way
    o.z.m_bPasswordValid = TRUE;
    ASSERT_EQ(o.z.read_next_datablock(), 0u);
    EXPECT_EQ(std::memcmp(o.z.m_pDssDataBlock, plain.data(), 512), 0) << type;
  }
}

}  // namespace
