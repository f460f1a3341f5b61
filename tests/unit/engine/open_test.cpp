// The open inside the engine: argument checks, the failure table, the
// length scan and piece 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "dss_fixture.h"
#include "engine_fixture.h"
#include "log_capture.h"

namespace {

FFD_CALLBACK_PARAMS params(uintptr_t hDriver = 1) {
  FFD_CALLBACK_PARAMS p{};
  p.hDriver = hDriver;
  return p;
}

FFD_OPEN_INFO info(uint32_t rate = 12000, uint16_t tag = 0x20) {
  FFD_OPEN_INFO i{};
  i.wFormatTag = tag;
  i.nChannels = 1;
  i.nSamplesPerSec = rate;
  return i;
}

class Open : public ::testing::Test {
 protected:
  // Opens through the object's own operation and answers the error word.
  FFD_ERROR open(CZundss& z, const std::string& path, DWORD access, DWORD creation, FFD_OPEN_INFO* i = nullptr,
                 FFD_CALLBACK_PARAMS p = params(), DWORD instruction = 0) {
    FFD_OPEN_INFO_EX ex{instruction};
    FFD_ERROR error = 12345;
    EXPECT_EQ(z.FFDCreateFile(path.c_str(), access, creation, i, p, &error, &ex), FFD_NOERROR);
    return error;
  }
  static void expect_nothing_left_open(const CZundss& z) {
    EXPECT_EQ(z.m_hFile, nullptr);
    EXPECT_EQ(z.m_pDssFileHeader, nullptr);
    EXPECT_EQ(z.m_pDssFileHeader_2_HWR2, nullptr);
    EXPECT_EQ(z.m_pDssFileHeader_2, nullptr);
    EXPECT_EQ(z.m_pDssDataBlock, nullptr);
    EXPECT_EQ(z.m_pDataBlockHeaders, nullptr);
    EXPECT_EQ(z.m_pDirHeader, nullptr);
    EXPECT_EQ(z.m_hDirFile, nullptr);
    EXPECT_EQ(z.m_hDirFileMapping, nullptr);
  }
  std::string dictation(const std::string& name, uint8_t id, uint32_t frames, const fixture::Header1& h1 = {},
                        const fixture::LayoutOptions& options = {}) {
    const std::string path = dir_.file(name);
    fixture::Header2 h2;
    h2.byCompressionId = id;
    fixture::write_dictation(path, fixture::ordinary_headers(h1, h2), id, frames, options);
    return path;
  }
  fixture::TempDir dir_;
};

TEST_F(Open, EveryRefusedOpenAnswersItsCodeAndLeavesNothingOpen) {
  const std::string existing = dictation("old.dss", 0, 10);
  const std::string fresh = dir_.file("new.dss");
  mkdir(dir_.file("folder.dss").c_str(), 0755);
  FFD_OPEN_INFO good = info();
  FFD_OPEN_INFO wav = info(12000, 1);
  struct Row {
    const char* what;
    std::string path;
    DWORD access, creation;
    FFD_OPEN_INFO* open_info;
    uintptr_t hDriver;
    FFD_ERROR code;
    std::vector<const char*> texts;
  } rows[] = {
      {"creation 3, access 7",
       existing,
       7,
       3,
       &good,
       1,
       FFD_INVALID_PARAMETER,
       {"FFD_INVALID_PARAMETER ffdCreation_p"}},
      {"access 0", existing, 0, 2, nullptr, 1, FFD_INVALID_PARAMETER, {"FFD_INVALID_PARAMETER ffdDesiredAccess_p"}},
      {"hDriver 0, read-only",
       existing,
       1,
       2,
       nullptr,
       0,
       FFD_INVALID_PARAMETER,
       {"FFD_INVALID_PARAMETER ffdCallbackParams_p.hDriver == NULL"}},
      {"new read-only on an existing file",
       existing,
       1,
       1,
       &good,
       1,
       FFD_INVALID_PARAMETER,
       {"A new file cannot be created with read only -> FFD_INVALID_PARAMETER"}},
      {"new over an existing file", existing, 2, 1, &good, 1, FFD_FILE_ALREADY_EXISTS, {"FFD_FILE_ALREADY_EXISTS"}},
      {"new without open info",
       fresh,
       2,
       1,
       nullptr,
       1,
       FFD_INVALID_PARAMETER,
       {"FFD_INVALID_PARAMETER lpffdOpenInfo == NULL", "by ZUNDSS_check_open_info()"}},
      {"new with a wave tag",
       fresh,
       2,
       1,
       &wav,
       1,
       FFD_INVALID_FORMATTAG,
       {"FFD_INVALID_FORMATTAG", "by ZUNDSS_check_open_info()"}},
      {"path without a file name",
       dir_.path() + "/",
       2,
       2,
       nullptr,
       1,
       FFD_INVALID_PARAMETER,
       {"by set_membervariables_path_and_filename()"}},
      {"path of 300 characters",
       std::string(300, 'a') + ".dss",
       1,
       2,
       nullptr,
       1,
       FFD_INVALID_PARAMETER,
       {"by set_membervariables_path_and_filename()"}},
      {"missing file",
       dir_.file("missing.dss"),
       1,
       2,
       nullptr,
       1,
       FFD_FILE_IO_ERROR,
       {"GetLastError() after CreateFile()"}},
      {"new where a folder stands",
       dir_.file("folder.dss"),
       2,
       1,
       &good,
       1,
       FFD_FILE_IO_ERROR,
       {"GetLastError() after CreateFile()"}},
  };
  for (Row& row : rows) {
    CZundss z;
    LogCapture log;
    EXPECT_EQ(open(z, row.path, row.access, row.creation, row.open_info, params(row.hDriver)), row.code) << row.what;
    for (const char* text : row.texts)
      EXPECT_TRUE(log.has_error(row.code, text) || log.has("error", text)) << row.what << ": " << text;
    EXPECT_TRUE(log.has_error(row.code, "catched in FFDCreateFile(...)")) << row.what;
    expect_nothing_left_open(z);
  }
  EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "a refused creation made a file";
}

TEST_F(Open, AllocationAndScanFailuresLeaveNothingOpen) {
  const std::string path = dictation("memo.dss", 0, 100);
  struct Fault {
    const char* call;
    unsigned nth;
    FFD_ERROR code;
    const char* text;
  } faults[] = {
      {"HeapAlloc", 1, FFD_ERROR_OUTOFMEMORY, "GetLastError() after HeapAlloc() First File Header"},
      {"HeapAlloc", 3, FFD_ERROR_OUTOFMEMORY, "GetLastError() after HeapAlloc() DSS Data Block"},
      {"ReadFile", 1, FFD_FILE_IO_ERROR, "GetLastError() after ReadFile()"},
      {"ReadFile", 5, FFD_FILE_IO_ERROR, "GetLastError() after ReadFile()"},  // during the length scan
      {"GetFileSize", 1, FFD_FILE_IO_ERROR, "GetLastError() after GetFileSize()"},
  };
  for (const Fault& f : faults) {
    for (DWORD access : {FFD_ACCESS_READONLY, FFD_ACCESS_READWRITE}) {
      CZundss z;
      LogCapture log;
      win32test_reset();
      win32test_fail(f.call, f.nth, ERROR_IO_DEVICE);
      EXPECT_EQ(open(z, path, access, FFD_OPEN_EXISTING), f.code) << f.call << " " << f.nth;
      EXPECT_TRUE(log.has("error", f.text)) << f.call << " " << f.nth;
      expect_nothing_left_open(z);
    }
  }
}

TEST_F(Open, TenBlocksOfThirteenFrames) {
  // Ten blocks whose headers say 13 frames from offset 6, id 4: only the
  // headers count for the length scan, but for the last frame of the last
  // block, which runs past the block and so past the end of the file.
  fixture::Bytes data;
  for (int b = 0; b < 10; ++b) {
    fixture::Block block{};
    const uint8_t header[6] = {0x03, 0x0F, 0xFF, 13, 0xFF, 4};
    std::copy(header, header + 6, block.begin());
    fixture::swap_pairs(block);
    data.insert(data.end(), block.begin(), block.end());
  }
  fixture::Header2 h2;
  h2.byCompressionId = 4;
  const std::string path = dir_.file("ten.dss");
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers({}, h2), data));
  CZundss z;
  ASSERT_EQ(open(z, path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_EQ(z.m_msGranularity, 36u);
  EXPECT_EQ(z.m_msLength, 4644u);
  EXPECT_EQ(z.m_dwNrOfDataBlocks, 10u);
  ASSERT_NE(z.m_pDirHeader, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->Status), DIR_ENTRY_USED + 0u);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->msStartPos), 0u);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->msEndPos), 4608u);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->EndBlock), 9u);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->EndFrameBlock), 11u);
  EXPECT_EQ(z.m_msCurrentPos, 0u);
  EXPECT_EQ(z.m_pdwFramesBefore[10], 130u);
}

TEST_F(Open, HeadersOnlyGivesLengthZero) {
  const std::string path = dir_.file("empty.dss");
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers(), {}));
  CZundss z;
  ASSERT_EQ(open(z, path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_EQ(z.m_msLength, 0u);
  EXPECT_EQ(z.m_dwNrOfDataBlocks, 0u);
  EXPECT_EQ(z.m_pDataBlockHeaders, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->msEndPos), 0u);
  EXPECT_EQ(static_cast<uint32_t>(z.m_pDirHeader->EndBlock), 0u);
}

TEST_F(Open, BlockOfAnotherCodingTypeEndsTheScan) {
  fixture::LayoutOptions options;
  options.overrides = {{3, 5, 2}};  // block 3 claims TrueSpeech in a DSS file
  const std::string path = dictation("mixed.dss", 0, 100, {}, options);
  const fixture::DataBlocks layout = fixture::data_blocks(fixture::make_frames(0, 100), options);
  uint32_t frames_before = 0;
  for (const auto& f : layout.frames) frames_before += f.block < 3 ? 1 : 0;
  CZundss z;
  ASSERT_EQ(open(z, path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_EQ(z.m_dwNrOfDataBlocks, 3u);
  EXPECT_EQ(z.m_msLength, frames_before * 24);
}

// Piece 0 ends with the last frame that the block table counts, whatever the
// data-block buffer holds when the scan ends.
TEST_F(Open, PieceZeroEndsWithTheLastFrameOfTheTable) {
  fixture::LayoutOptions other_coding;
  other_coding.overrides = {{1, 5, 2}};  // block 1 claims TrueSpeech: the scan stops before it
  fixture::LayoutOptions count_in_byte4;
  count_in_byte4.hook = [](uint32_t block, fixture::Block& w) {
    if (block == 1) {
      w[4] = w[3];
      w[3] = 255;
    }
  };
  struct Row {
    const char* what;
    const fixture::LayoutOptions* options;
    uint32_t frames;  // 0: one block that fails the block check
    FFD_MILLISECONDS length;
    uint32_t end_block, end_frame;
  } rows[] = {
      {"another coding type ends the scan", &other_coding, 20, 13 * 24, 0, 12},
      {"count kept in byte 4", &count_in_byte4, 20, 20 * 24, 1, 6},
      {"no block with frames", nullptr, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    const std::string path = dir_.file("piece0.dss");
    if (row.frames > 0) {
      fixture::write_dictation(path, fixture::ordinary_headers(), 0, row.frames, *row.options);
    } else {
      fixture::Block block{};
      const uint8_t header[6] = {0x03, 0x0F, 0xFF, 14, 0xFF, 0};
      std::copy(header, header + 6, block.begin());
      fixture::swap_pairs(block);
      fixture::write_file(path,
                          fixture::dss_file(fixture::ordinary_headers(), fixture::Bytes(block.begin(), block.end())));
    }
    CZundss z;
    ASSERT_EQ(open(z, path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), FFD_NOERROR) << row.what;
    EXPECT_EQ(z.m_msLength, row.length) << row.what;
    const DIR_ENTRY e = *z.m_pDirHeader;
    EXPECT_EQ(static_cast<uint32_t>(e.msEndPos), row.length == 0 ? 0 : row.length - 24) << row.what;
    EXPECT_EQ(static_cast<uint32_t>(e.EndBlock), row.end_block) << row.what;
    EXPECT_EQ(static_cast<uint32_t>(e.EndFrameBlock), row.end_frame) << row.what;
    z.FFDClose();
  }
}

TEST_F(Open, LicenseeOneDowngradesReadWriteOpensOfOddSizes) {
  fixture::Header1 lic1;
  lic1.dwLicenseeId = 1;
  const std::string path = dir_.file("lic1.dss");
  fixture::Bytes bytes = fixture::dss_file(fixture::ordinary_headers(lic1), {});
  bytes.push_back(0);  // 3 x 512 + 1 bytes
  fixture::write_file(path, bytes);
  {
    CZundss z;
    EXPECT_EQ(open(z, path, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING), FFD_ERROR_READ_ONLY);
    EXPECT_TRUE(z.m_bReadOnly);
    EXPECT_NE(z.m_hFile, nullptr);
    z.FFDClose();
  }
  {
    CZundss z;
    EXPECT_EQ(open(z, path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), FFD_NOERROR);
    z.FFDClose();
  }
  // Whole blocks: no downgrade.
  bytes.pop_back();
  fixture::write_file(path, bytes);
  CZundss z;
  EXPECT_EQ(open(z, path, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_FALSE(z.m_bReadOnly);
  z.FFDClose();
}

TEST_F(Open, NewFilesAtEachRate) {
  struct Case {
    const char* name;
    uint32_t rate;
    DWORD instruction;
    uint32_t size;
    uint32_t samples;
    WORD block_align;
    FFD_MILLISECONDS granularity;
  } cases[] = {{"a.dss", 12000, 0, 1536, 12000, 42, 24},
               {"b.dss", 11025, 0, 1536, 12000, 42, 24},
               {"c.dss", 8000, 0, 1536, 8000, 42, 36},
               {"D.Ds2", 16000, 0, 1536, 16000, 57, 16},
               {"i.dss", 12000, 1, 512, 12000, 42, 24}};
  for (const Case& c : cases) {
    CZundss z;
    FFD_OPEN_INFO i = info(c.rate);
    ASSERT_EQ(open(z, dir_.file(c.name), FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &i, params(), c.instruction),
              FFD_NOERROR)
        << c.name;
    EXPECT_EQ(z.m_dwFileSize, c.size) << c.name;
    EXPECT_EQ(z.m_ffdSampinfo.dwSamplesPerSec, c.samples) << c.name;
    EXPECT_EQ(z.m_ffdSampinfo.wBlockAlign, c.block_align) << c.name;
    EXPECT_EQ(z.m_msGranularity, c.granularity) << c.name;
    EXPECT_EQ(z.m_bIsInstruction, c.instruction ? TRUE : FALSE) << c.name;
    EXPECT_EQ(z.m_msLength, 0u);
    EXPECT_EQ(z.m_pDssFileHeader_3, nullptr);
    z.FFDClose();
  }
  // An ordinary file opened with the instruction flag is no instruction.
  CZundss z;
  EXPECT_EQ(open(z, dir_.file("a.dss"), FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr, params(), 1), FFD_NOERROR);
  EXPECT_FALSE(z.m_bIsInstruction);
  z.FFDClose();
  CZundss i;
  EXPECT_EQ(open(i, dir_.file("i.dss"), FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), FFD_NOERROR);
  EXPECT_TRUE(i.m_bIsInstruction);
  i.FFDClose();
}

}  // namespace
