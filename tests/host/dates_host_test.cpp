// The digit fields of the dates are local time: a dictation closed without
// new audio gets its start date and time as its end, summer and winter, in a
// time zone with daylight saving time.
#include <gtest/gtest.h>

#include <string>

#include "read_support.h"

namespace {

using fixture::Bytes;

TEST(HostDates, AClosedDictationEndsWhereItStartedInSummerAndWinter) {
  fixture::TempDir dir;
  fixture::TimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(fixture::TimeZone::has_summer_time()) << "time zone rules (tzdata) missing";
  const struct {
    const char* date;
    const char* time;
  } rows[] = {{"240707", "120000"}, {"240115", "083000"}, {"240331", "030000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.date) + " " + row.time);
    const std::string path = dir.file(std::string("d") + row.date + ".dss");
    fixture::Header1 h1;
    h1.chStartDate = row.date;
    h1.chStartTime = row.time;
    fixture::write_dictation(path, fixture::ordinary_headers(h1), 0, 20);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
    const Bytes file = fixture::read_file(path);
    EXPECT_EQ(std::string(file.begin() + 0x32, file.begin() + 0x38), row.date) << "chEndDate";
    EXPECT_EQ(std::string(file.begin() + 0x38, file.begin() + 0x3E), row.time) << "chEndTime";
  }
}

}  // namespace
