// Header blocks: the new-file images, the digit fields, and how an open
// judges the headers of an existing file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>

#include "dss_fixture.h"
#include "engine_fixture.h"
#include "header_codec.h"
#include "log_capture.h"

namespace {

// Takes calendar values as people write them. struct tm counts years from 1900 and months from 0,
// hence the two subtractions.
time_t local(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 makes mktime decide from the zone's rules whether summer time applied. A fixed 0 would
  // shift summer dates by an hour in zones that have it.
  t.tm_isdst = -1;
  return mktime(&t);
}

// The digit fields carry no terminating zero, so the length of 6 has to be given.
std::string field(const char* p) { return std::string(p, 6); }

// The runs checked on h1 and h2 join without gaps up to byte 511, so a change to any header byte
// fails here. A deliberate layout change has to be made both in these ranges and in the fixture
// builder compared at the end.
TEST(NewHeaders, DssAt12000ByteForByte) {
  BYTE h1[512], h2[512], h3[512];
  ASSERT_EQ(ZUNDSS_build_new_headers("/x/a.dss", 12000, FALSE, local(2024, 3, 7, 9, 5, 1), h1, h2, h3), FFD_NOERROR);
  const uint8_t start[12] = {0x03, 'd', 's', 's', 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(h1, start, sizeof start), 0);
  for (int i = 0x0C; i <= 0x1F; ++i) EXPECT_EQ(h1[i], 0) << i;
  const uint8_t mark[6] = {0xFE, 0xFF, 0xFE, 0xFF, 0xFB, 0xFF};
  EXPECT_EQ(std::memcmp(h1 + 0x20, mark, 6), 0);
  // Date and time stand next to each other without a separator, each part padded to two digits: 7
  // March 2024, 09:05:01 becomes 240307 and 090501.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h1) + 0x26, 12), "240307090501");
  for (int i = 0x32; i <= 0x3D; ++i) EXPECT_EQ(h1[i], 0xFF) << i;
  for (int i = 0x3E; i <= 0x43; ++i) EXPECT_EQ(h1[i], 0) << i;
  EXPECT_EQ(h1[0x44], 0xFF);
  EXPECT_EQ(h1[0x45], 0x00);
  for (int i = 0x46; i < 512; ++i) EXPECT_EQ(h1[i], 0xFF) << i;

  EXPECT_EQ(h2[0], 0x01);
  EXPECT_EQ(h2[1], 0x00);
  for (int i = 0x02; i <= 0x1A7; ++i) EXPECT_EQ(h2[i], 0) << i;
  for (int i = 0x1A8; i < 512; ++i) EXPECT_EQ(h2[i], 0xFF) << i;
  for (int i = 0; i < 512; ++i) EXPECT_EQ(h3[i], 0xFF) << i;

  // The independent fixture builder agrees.
  fixture::Header1 expected = fixture::new_file_header1("/x/a.dss");
  // The fixture call receives no time, so the start fields are set to the moment passed to the
  // builder above; the comparison of all 512 bytes needs them equal.
  expected.chStartDate = "240307";
  expected.chStartTime = "090501";
  const fixture::Block f1 = fixture::header1(expected);
  EXPECT_EQ(std::memcmp(h1, f1.data(), 512), 0);
  const fixture::Block f2 = fixture::header2({});
  EXPECT_EQ(std::memcmp(h2, f2.data(), 512), 0);
}

// The rate picks the compression id (12000 gives 0, 8000 gives 4, 16000 gives 6) and the extension
// picks the identifier and format codes, whatever its case. An unknown extension is no error: it
// leaves 0xFF in the identifier. In "dir.x/memo" the dot belongs to the directory and does not
// count as an extension. Only the pair dss and 16000 is refused.
TEST(NewHeaders, ExtensionRateAndInstruction) {
  struct Case {
    const char* path;
    DWORD rate;
    BOOL instruction;
    FFD_ERROR result;
    const char* id;
    uint16_t format_code, sub_code;
    uint8_t compression_id, headers;
    uint16_t mark;
  } cases[] = {
      {"A.Ds2", 16000, FALSE, FFD_NOERROR, "ds2", 2, 3, 6, 3, 0xFFFE},
      {"a.ds2", 8000, FALSE, FFD_NOERROR, "ds2", 2, 3, 4, 3, 0xFFFE},
      {"a.DSS", 8000, FALSE, FFD_NOERROR, "dss", 1, 1, 4, 3, 0xFFFE},
      {"a.dss", 16000, FALSE, FFD_INVALID_FORMAT, nullptr, 0, 0, 0, 0, 0},
      {"a.wav", 12000, FALSE, FFD_NOERROR, "\xFF\xFF\xFF", 0xFFFF, 1, 0, 3, 0xFFFE},
      {"dir.x/memo", 12000, FALSE, FFD_NOERROR, "\xFF\xFF\xFF", 0xFFFF, 1, 0, 3, 0xFFFE},
      {"i.dss", 12000, TRUE, FFD_NOERROR, "dss", 1, 1, 0, 1, 0xFFFD},
  };
  for (const Case& c : cases) {
    BYTE h1[512], h2[512], h3[512];
    ASSERT_EQ(ZUNDSS_build_new_headers(c.path, c.rate, c.instruction, time(nullptr), h1, h2, h3), c.result) << c.path;
    // A refused row has nullptr as its id, which must not reach the string comparison below.
    if (c.result != FFD_NOERROR) continue;
    const auto* header = reinterpret_cast<const DSS_FILEHEADER*>(h1);
    EXPECT_EQ(std::string(header->selfidentifier, 3), c.id) << c.path;
    EXPECT_EQ(header->wFormatCode, c.format_code) << c.path;
    EXPECT_EQ(header->wFormatSubCode, c.sub_code) << c.path;
    EXPECT_EQ(header->byNrOfHeaders, c.headers) << c.path;
    EXPECT_EQ(header->wInstructionMark, c.mark) << c.path;
    // An instruction file has a single header block, so its h2 is not looked at.
    if (!c.instruction) {
      EXPECT_EQ(reinterpret_cast<const DSS_FILEHEADER_2*>(h2)->byCompressionId, c.compression_id);
    }
  }
}

TEST(DigitFields, LengthAndDates) {
  char f[6];
  ZUNDSS_encode_length(3723999, f);  // 1 h 2 min 3.999 s
  EXPECT_EQ(field(f), "010203");
  ZUNDSS_encode_length(0, f);
  EXPECT_EQ(field(f), "000000");
  // The milliseconds are cut off, not rounded: 59.999 s stays 59 and does not become one minute.
  ZUNDSS_encode_length(59999, f);
  EXPECT_EQ(field(f), "000059");
  ZUNDSS_encode_length(360000000, f);  // 100 hours do not fit two digits
  // Only the hours are held at 99. The minutes and seconds keep their own values, here zero, so
  // the result is not 995959.
  EXPECT_EQ(field(f), "990000");

  ZUNDSS_encode_date(local(2000, 1, 2, 3, 4, 5), f);
  EXPECT_EQ(field(f), "000102");
  ZUNDSS_encode_time(local(2000, 1, 2, 3, 4, 5), f);
  EXPECT_EQ(field(f), "030405");
  ZUNDSS_encode_date(local(2024, 12, 31, 23, 59, 58), f);
  EXPECT_EQ(field(f), "241231");
  ZUNDSS_encode_time(local(2024, 12, 31, 23, 59, 58), f);
  EXPECT_EQ(field(f), "235958");
}

TEST(DigitFields, StartDateAndTimeRoundTrip) {
  DSS_FILEHEADER h;
  // Fills the whole header with non-digits, so that the conversion can draw only on the two fields
  // set below.
  std::memset(&h, 0xFF, sizeof h);
  std::memcpy(h.chStartDate, "240307", 6);
  std::memcpy(h.chStartTime, "090501", 6);
  EXPECT_EQ(ZUNDSS_start_date_time_to_time_t(&h), static_cast<int64_t>(local(2024, 3, 7, 9, 5, 1)));
  // Pairs without digits count as 0: day 0 of month -1 of 2000, which the
  // calendar conversion makes 1999-11-30 00:00:00.
  std::memcpy(h.chStartDate, "\xFF\xFF\xFF\xFF\xFF\xFF", 6);
  std::memcpy(h.chStartTime, "\xFF\xFF\xFF\xFF\xFF\xFF", 6);
  EXPECT_EQ(ZUNDSS_start_date_time_to_time_t(&h), static_cast<int64_t>(local(1999, 11, 30, 0, 0, 0)));
}

// The digits are local time, with daylight saving time where it was in force
// on that day: summer and winter both read back as written.
TEST(DigitFields, StartDateAndTimeInAZoneWithSummerTime) {
  // The rows need two different offsets, two hours in July and one in January. That is why the
  // test first makes sure that the zone rules are installed.
  fixture::TimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(fixture::TimeZone::has_summer_time()) << "time zone rules (tzdata) missing";
  DSS_FILEHEADER h;
  std::memset(&h, 0xFF, sizeof h);
  const struct {
    const char* date;
    const char* time;
    int64_t utc;
  } rows[] = {
      {"240707", "120000", 1720346400},  // 10:00:00 UTC, summer time
      {"240115", "083000", 1705303800},  // 07:30:00 UTC, winter time
  };
  for (const auto& row : rows) {
    std::memcpy(h.chStartDate, row.date, 6);
    std::memcpy(h.chStartTime, row.time, 6);
    const int64_t value = ZUNDSS_start_date_time_to_time_t(&h);
    EXPECT_EQ(value, row.utc) << row.date;
    // This array hides the helper of the same name, so the strings below are built directly.
    char field[6];
    ZUNDSS_encode_date(static_cast<time_t>(value), field);
    EXPECT_EQ(std::string(field, 6), row.date);
    ZUNDSS_encode_time(static_cast<time_t>(value), field);
    EXPECT_EQ(std::string(field, 6), row.time);
  }
}

// ------------------------------------------------- judging existing files

struct Judged {
  // Plain values copied out of the engine object, because that object is gone when judge()
  // returns. The two held flags only say whether the pointer was set.
  FFD_ERROR thrown;
  bool hwr2_held, second_held, instruction, encrypted;
  DWORD first_offset;
  WORD coding_type, block_align;
  DWORD rate, avg_bytes;
};

// Opens the file read-only, runs the header step and notes what it throws. The remaining values
// are collected even after a throw, so for a refused file a test should look at thrown first.
Judged judge(const std::string& path) {
  OpenedObject o(path);
  Judged j{};
  j.thrown = thrown_by([&] { o.z.set_initial_info_from_file(); });
  j.hwr2_held = o.z.m_pDssFileHeader_2_HWR2 != nullptr;
  j.second_held = o.z.m_pDssFileHeader_2 != nullptr;
  j.instruction = o.z.m_bIsInstruction != 0;
  j.encrypted = o.z.m_bEncrypted != 0;
  j.first_offset = o.z.m_dwFirstDataBlockOffset;
  // Called outside thrown_by(), so an FFD_ERROR from here would end the test instead of landing in
  // thrown. The sample info is read only after it.
  o.z.set_granularity_size();
  j.coding_type = o.z.m_ffdSampinfo.wCodingType;
  j.block_align = o.z.m_ffdSampinfo.wBlockAlign;
  j.rate = o.z.m_ffdSampinfo.dwSamplesPerSec;
  j.avg_bytes = o.z.m_ffdSampinfo.dwAvgBytesPerSec;
  return j;
}

// googletest builds a new fixture for each test, so each one works in its own temporary directory.
class ExistingFile : public ::testing::Test {
 protected:
  // Puts the data straight behind the given header blocks and returns the path. The name is the
  // same by default, so a loop has to judge one file before it writes the next.
  std::string write(const std::vector<fixture::Block>& headers, const fixture::Bytes& data,
                    const std::string& name = "f.dss") {
    const std::string path = dir_.file(name);
    fixture::write_file(path, fixture::dss_file(headers, data));
    return path;
  }
  // Gives frames of one compression id, packed into data blocks. Only the bytes are returned; the
  // frame layout is dropped.
  static fixture::Bytes blocks(uint8_t id, uint32_t frames, const fixture::LayoutOptions& options = {}) {
    return fixture::data_blocks(fixture::make_frames(id, frames), options).bytes;
  }
  fixture::TempDir dir_;
};

TEST_F(ExistingFile, SecondHeaderByLicenseeAndId) {
  fixture::Header1 lic3;
  fixture::Header1 lic5;
  lic5.dwLicenseeId = 5;
  fixture::Header2 id1{1, 4, 0};
  fixture::Header2 id2{2, 4, 0};
  struct Case {
    fixture::Header1 h1;
    fixture::Header2 h2;
    bool hwr2, second;
  } cases[] = {{lic3, id1, true, false}, {lic3, id2, false, false}, {lic5, id1, false, true}, {lic5, id2, false, true}};
  // With licensee 5 the block is held as the general second header whatever its id. With the
  // default licensee it is held as HWR2 for id 1 and not at all for id 2. The audio format is the
  // same in all four cases.
  for (const Case& c : cases) {
    const Judged j = judge(write(fixture::ordinary_headers(c.h1, c.h2), blocks(4, 20)));
    EXPECT_EQ(j.thrown, FFD_NOERROR);
    EXPECT_EQ(j.hwr2_held, c.hwr2);
    EXPECT_EQ(j.second_held, c.second);
    EXPECT_EQ(j.first_offset, 1536u);
    EXPECT_EQ(j.rate, 8000u);  // from the first data block
    EXPECT_EQ(j.block_align, 42);
    // 42 bytes per frame of 36 ms give 1166.67 bytes per second, rounded to 1167.
    EXPECT_EQ(j.avg_bytes, 1167u);
  }
}

TEST_F(ExistingFile, OneHeaderBlockAndInstructions) {
  fixture::Header1 one;
  one.byNrOfHeaders = 1;
  Judged j = judge(write({fixture::header1(one)}, blocks(6, 5)));
  EXPECT_EQ(j.thrown, FFD_NOERROR);
  EXPECT_FALSE(j.instruction);
  EXPECT_TRUE(j.hwr2_held);  // the zeroed block stays, never written
  // With one header block the data starts right behind it, at 512 instead of 1536.
  EXPECT_EQ(j.first_offset, 512u);
  EXPECT_EQ(j.rate, 16000u);
  EXPECT_EQ(j.block_align, 57);

  fixture::Header1 instruction = fixture::new_file_header1("i.dss", true);
  j = judge(write({fixture::header1(instruction)}, {}));
  EXPECT_EQ(j.thrown, FFD_NOERROR);
  EXPECT_TRUE(j.instruction);
  // An instruction mark counts for licensee 3 only.
  instruction.dwLicenseeId = 5;
  EXPECT_FALSE(judge(write({fixture::header1(instruction)}, {})).instruction);
}

TEST_F(ExistingFile, LeadingEmptyBlocksMoveTheFirstDataBlock) {
  fixture::LayoutOptions options;
  options.leading_empty_blocks = 2;
  const Judged j = judge(write(fixture::ordinary_headers(), blocks(0, 30, options)));
  EXPECT_EQ(j.thrown, FFD_NOERROR);
  // Three header blocks and two empty data blocks of 512 bytes each come first: 1536 + 1024 =
  // 2560.
  EXPECT_EQ(j.first_offset, 3u * 512 + 1024);
}

TEST_F(ExistingFile, NoDataBlocksOpensAsCompressionIdZero) {
  // Id 6 would mean 16000 Hz, so the 12000 Hz expected below proves that the value was ignored.
  fixture::Header2 given_up{2, 6, 0};  // not held, so its id does not count
  const Judged j = judge(write(fixture::ordinary_headers({}, given_up), {}));
  EXPECT_EQ(j.thrown, FFD_NOERROR);
  EXPECT_EQ(j.coding_type, 0x20);
  EXPECT_EQ(j.rate, 12000u);
  EXPECT_EQ(j.block_align, 42);
  EXPECT_EQ(j.avg_bytes, 1750u);
  // Judged carries no granularity, so the same file is opened once more. One 42-byte frame per 24
  // ms also explains the 1750 bytes per second above.
  OpenedObject o(dir_.file("f.dss"));
  o.z.set_initial_info_from_file();
  o.z.set_granularity_size();
  EXPECT_EQ(o.z.m_msGranularity, 24u);
}

TEST_F(ExistingFile, RefusedHeadersAndIds) {
  fixture::Header1 capitals;
  // The identifier inside the file is compared with its case, unlike the extension of a new file.
  capitals.selfidentifier = "DSS";
  EXPECT_EQ(judge(write(fixture::ordinary_headers(capitals), blocks(0, 5))).thrown, FFD_INVALID_FORMAT);
  fixture::Header1 enc;
  enc.selfidentifier = "enc";
  EXPECT_TRUE(judge(write(fixture::ordinary_headers(enc), blocks(0, 5))).encrypted);
  fixture::Header1 zero_headers;
  zero_headers.byNrOfHeaders = 0;
  EXPECT_EQ(judge(write(fixture::ordinary_headers(zero_headers), blocks(0, 5))).thrown, FFD_INVALID_FORMAT);

  // Id 5 passes the block check and is refused by the format table.
  fixture::LayoutOptions id5;
  id5.overrides = {{0, 5, 5}};
  EXPECT_EQ(judge(write(fixture::ordinary_headers(), blocks(0, 5, id5))).thrown, FFD_INVALID_FORMATTAG);
  // Id 7 in the held second header of a file without data blocks is refused.
  EXPECT_EQ(judge(write(fixture::ordinary_headers({}, {1, 7, 0}), {})).thrown, FFD_INVALID_FORMATTAG);
  // A data block of id 7 fails the block check: it counts as a block without frames.
  fixture::LayoutOptions id7;
  id7.overrides = {{0, 5, 7}};
  const Judged j = judge(write(fixture::ordinary_headers(), blocks(0, 30, id7)));
  EXPECT_EQ(j.thrown, FFD_NOERROR);
  // Only the first data block was given the bad id, so the search skips that one block and settles
  // on the next, 512 bytes on.
  EXPECT_EQ(j.first_offset, 3u * 512 + 512);
}

// The 22 bytes at 0x146 are the encryption fields of an "enc" file only; any
// other file keeps m_EncryptionInfo zero.
TEST_F(ExistingFile, EncryptionFieldsOnlyFromEncFiles) {
  std::array<uint8_t, 22> fields;
  // Counting values make a shifted or shortened copy visible, which a constant fill would not.
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<uint8_t>(i + 1);
  fields[0] = 0x01;
  fields[1] = 0x00;  // AES-128
  for (const char* id : {"dss", "ds2", "enc"}) {
    fixture::Header1 h1;
    h1.selfidentifier = id;
    h1.EncryptionInfo = fields;
    OpenedObject o(write(fixture::ordinary_headers(h1), blocks(0, 5)));
    ASSERT_EQ(thrown_by([&] { o.z.set_initial_info_from_file(); }), FFD_NOERROR) << id;
    uint8_t taken[22];
    std::memcpy(taken, &o.z.m_EncryptionInfo, sizeof taken);
    const std::array<uint8_t, 22> zero{};
    // The same bytes are in all three files, so only the identifier can make the difference
    // between a copy and zeros.
    EXPECT_EQ(std::memcmp(taken, std::string(id) == "enc" ? fields.data() : zero.data(), sizeof taken), 0) << id;
  }
}

TEST_F(ExistingFile, TruncatedAndEmptyFiles) {
  // Nothing at all: no self-identifier.
  fixture::write_file(dir_.file("empty.dss"), {});
  EXPECT_EQ(judge(dir_.file("empty.dss")).thrown, FFD_INVALID_FORMAT);
  // A first header cut after 100 bytes: the rest reads as zero, header 2 as
  // zero (given up), no data: a file of length 0 at 12000 Hz.
  fixture::Block h1 = fixture::header1();
  // The cut keeps the identifier and the header count, which is enough for the open to go on.
  fixture::write_file(dir_.file("cut.dss"), fixture::Bytes(h1.begin(), h1.begin() + 100));
  const Judged j = judge(dir_.file("cut.dss"));
  EXPECT_EQ(j.thrown, FFD_NOERROR);
  EXPECT_FALSE(j.hwr2_held);
  EXPECT_EQ(j.rate, 12000u);
}

TEST_F(ExistingFile, ReadFailuresAreFileIoErrors) {
  const std::string path = write(fixture::ordinary_headers(), blocks(0, 20));
  for (const char* call : {"GetFileSize", "ReadFile"}) {
    OpenedObject o(path);
    // Armed after the object has opened the file, so that the failure meets the header step and
    // not the open.
    win32test_fail(call, 1, ERROR_IO_DEVICE);
    EXPECT_EQ(thrown_by([&] { o.z.set_initial_info_from_file(); }), FFD_FILE_IO_ERROR) << call;
    // Clears the injected failure before the next round opens its own object.
    win32test_reset();
  }
}

// --------------------------------------------------------- writing blocks

TEST_F(ExistingFile, WriteFileheaderPicksTheBlockAndRefusesReadOnly) {
  // Second header id 1 with the default licensee is the combination held as HWR2; the write
  // through that pointer below depends on it.
  const std::string path = write(fixture::ordinary_headers({}, {1, 0, 0}), {});
  {
    OpenedObject ro(path, true);
    ro.z.set_initial_info_from_file();
    EXPECT_EQ(ro.z.write_fileheader(1), FFD_ERROR_READ_ONLY);
  }
  OpenedObject o(path, false);
  o.z.set_initial_info_from_file();
  // This changes the image in memory only. It reaches the file through write_fileheader(2).
  reinterpret_cast<DSS_FILEHEADER_2*>(o.z.m_pDssFileHeader_2_HWR2)->msLength = 4711;
  EXPECT_EQ(o.z.write_fileheader(2), FFD_NOERROR);
  EXPECT_EQ(o.z.write_fileheader(3), FFD_NOERROR);  // no third image: nothing written
  // A number that names no header block is accepted and does nothing; it is not an error.
  EXPECT_EQ(o.z.write_fileheader(7), FFD_NOERROR);
  LogCapture log;
  win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
  EXPECT_EQ(o.z.write_fileheader(1), FFD_FILE_IO_ERROR);
  EXPECT_TRUE(log.has_error(ERROR_DISK_FULL, "by ZUNDSS_write_file() file header"));
  // The position is set before the write, so this failure is reported with its own log text.
  win32test_fail("SetFilePointer", 1, ERROR_IO_DEVICE);
  EXPECT_EQ(o.z.write_fileheader(1), FFD_FILE_IO_ERROR);
  EXPECT_TRUE(log.has_error(ERROR_IO_DEVICE, "by ZUNDSS_set_position_file() to file header"));
  win32test_reset();

  const fixture::Bytes file = fixture::read_file(path);
  uint32_t ms = 0;
  // Header 2 starts at 512 and its length field lies 0x12 bytes in, so the value is read back from
  // bytes 530 to 533.
  std::memcpy(&ms, &file[512 + 0x12], 4);
  EXPECT_EQ(ms, 4711u);
  // The third header block still holds its 0xFF fill, so the call with 3 left it alone.
  for (size_t i = 1024; i < 1536; ++i) ASSERT_EQ(file[i], 0xFF);
}

}  // namespace
