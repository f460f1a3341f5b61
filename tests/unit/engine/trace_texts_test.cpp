// The trace lines a user reads to follow the driver: an object's life
// (construction, clean-up, destruction, and the buffers the clean-up names)
// and the dump of the piece list, seven named lines per record. Their
// wording is what a support engineer searches a trace for, so it is pinned
// here, in one place; the behaviour behind them is tested where it lives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dss_fixture.h"
#include "log_capture.h"
#include "zundss.h"

namespace {

std::vector<std::string> lines_of_kind(const LogCapture& log, const char* kind) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    if (std::string(kind) == r.kind) out.push_back(r.text);
  }
  return out;
}

TEST(TraceTexts, TheLifeOfAnObjectAndTheDumpOfItsPieceList) {
  LogCapture log;
  { CZundss z; }
  // Construction and destruction, base class around the driver's object.
  EXPECT_EQ(lines_of_kind(log, "entry"),
            (std::vector<std::string>{"-----FFDBaseClass::FFDBaseClass()", "-----CZundss::CZundss(void)",
                                      "-----CZundss::~CZundss(void)", "-----CZundss::cleanup(void)",
                                      "-----FFDBaseClass::~FFDBaseClass()"}));
  // The clean-up names three of its four buffers before releasing them.
  std::vector<std::string> names;
  for (const auto& r : log.records()) {
    if (std::string("value") == r.kind) names.push_back(r.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"m_pDssFileHeader", "m_pDssFileHeader_2_HWR2", "m_pDssDataBlock"}));

  // The dump of a list: the image's address, then each record in seven
  // lines named after its fields; an empty text writes no info line.
  CZundss z;
  const uint8_t undoable = DIR_ENTRY_USED | DIR_ENTRY_DELETED | DIR_ENTRY_UNDOABLE;
  const fixture::Bytes image = fixture::dir_image(
      {fixture::dir_entry(undoable, 2, 3, 4, 5, 100, 200), fixture::dir_entry(DIR_ENTRY_USED, 0, 0, 0, 0)});
  z.m_dwDirSize = static_cast<DWORD>(image.size());
  z.m_pDirHeader = static_cast<DIR_ENTRY*>(HeapAlloc(GetProcessHeap(), 0, image.size()));
  ASSERT_NE(z.m_pDirHeader, nullptr);
  std::memcpy(z.m_pDirHeader, image.data(), image.size());
  z.m_bDirIsMapping = FALSE;
  log.clear();
  z.log_dir_entries("");
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& r : log.records()) {
    EXPECT_STRNE(r.kind, "info") << "an empty text writes no info line";
    if (std::string("value") == r.kind) values.emplace_back(r.name, r.text);
  }
  ASSERT_EQ(values.size(), 1u + 14u);
  EXPECT_EQ(values[0].first, "m_pDirHeader");
  const std::vector<std::pair<std::string, std::string>> first = {
      {"pDirEntry->Status", "11"},         {"pDirEntry->msStartPos", "100"}, {"pDirEntry->StartBlock", "2"},
      {"pDirEntry->StartFrameBlock", "3"}, {"pDirEntry->msEndPos", "200"},   {"pDirEntry->EndBlock", "4"},
      {"pDirEntry->EndFrameBlock", "5"}};
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(values[1 + i], first[i]);
  z.close_dir_memory_mapping();
}

}  // namespace
