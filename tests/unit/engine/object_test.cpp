// The open-file object: construction, clean-up, destruction and the path split.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "win32_test.h"
#include "zundss.h"

namespace {

// The trace lines of the object's life are pinned in trace_texts_test.cpp.
TEST(Object, AFreshObjectHasAnEmptyWriteBlockAndNoFile) {
  CZundss z;
  const BYTE fresh[6] = {0x03, 0x0F, 0xFF, 0x00, 0xFF, 0x00};
  EXPECT_EQ(std::memcmp(z.m_byWriteBlock, fresh, 6), 0);
  for (size_t i = 6; i < sizeof z.m_byWriteBlock; ++i) ASSERT_EQ(z.m_byWriteBlock[i], 0) << i;
  EXPECT_EQ(z.m_pWriteBlockPos, z.m_byWriteBlock + 6);
  EXPECT_EQ(z.m_byWriteBlockFrames, 0);
  EXPECT_FALSE(z.m_bDiskspaceWarningSent);
  EXPECT_EQ(z.m_hFile, nullptr);
  EXPECT_STREQ(z.m_szFullFilePath, "");
}

TEST(Object, CleanupReleasesEverythingAndCanRunAgain) {
  CZundss z;
  EXPECT_EQ(z.cleanup(), 0u);
  z.alloc_memory();
  // The open may have moved the second header to the other member.
  z.m_pDssFileHeader_2 = z.m_pDssFileHeader_2_HWR2;
  z.m_pDssFileHeader_2_HWR2 = nullptr;
  const BYTE record[6] = {0x03, 0x0F, 0xFF, 1, 0xFF, 0};
  ASSERT_TRUE(z.append_block_record(record));
  EXPECT_EQ(z.cleanup(), 0u);
  EXPECT_EQ(z.m_pDssFileHeader, nullptr);
  EXPECT_EQ(z.m_pDssFileHeader_2, nullptr);
  EXPECT_EQ(z.m_pDssDataBlock, nullptr);
  EXPECT_EQ(z.m_pDataBlockHeaders, nullptr);
  EXPECT_EQ(z.cleanup(), 0u);
}

TEST(Object, FailedReleaseIsRetriedLater) {
  CZundss z;
  z.alloc_memory();
  LogCapture log;
  win32test_fail("HeapFree", 1, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(z.cleanup(), 1u);
  EXPECT_TRUE(log.has_error(ERROR_INVALID_PARAMETER, "GetLastError() after HeapFree() m_pDssFileHeader"));
  EXPECT_NE(z.m_pDssFileHeader, nullptr);  // kept for the next try
  EXPECT_EQ(z.m_pDssDataBlock, nullptr);   // the others went on
  win32test_reset();
  EXPECT_EQ(z.cleanup(), 0u);
  EXPECT_EQ(z.m_pDssFileHeader, nullptr);
}

TEST(Object, PathSplit) {
  struct Case {
    std::string path;
    FFD_ERROR result;
    const char* name;
    const char* directory;
  } cases[] = {
      {"C:\\Dictations\\Memo1.DSS", FFD_NOERROR, "Memo1.DSS", "C:\\Dictations\\"},
      {"memo.dss", FFD_NOERROR, "memo.dss", ""},
      {"/data/dict/memo", FFD_NOERROR, "memo", "/data/dict/"},
      {"/data/a.b.dss", FFD_NOERROR, "a.b.dss", "/data/"},
      {"/data/v1.2/memo", FFD_NOERROR, "memo", "/data/v1.2/"},
      {"C:\\Dictations\\", FFD_INVALID_PARAMETER, "", ""},
      {"/data/.dss", FFD_INVALID_PARAMETER, "", ""},
      {"", FFD_INVALID_PARAMETER, "", ""},
      {"/d/" + std::string(300, 'x') + ".dss", FFD_INVALID_PARAMETER, "", ""},
      {"/" + std::string(256, 'x') + ".dss", FFD_INVALID_PARAMETER, "", ""},  // a name part beyond 255
  };
  for (const Case& c : cases) {
    CZundss z;
    EXPECT_EQ(z.set_membervariables_path_and_filename(c.path.c_str()), c.result) << c.path;
    EXPECT_EQ(z.m_cstrFilename, c.name) << c.path;
    EXPECT_EQ(z.m_cstrFilepath, c.directory) << c.path;
    EXPECT_EQ(std::string(z.m_szFullFilePath), c.result == FFD_NOERROR ? c.path : "") << c.path;
  }
  CZundss z;
  EXPECT_EQ(z.set_membervariables_path_and_filename(nullptr), FFD_INVALID_PARAMETER);
}

}  // namespace
