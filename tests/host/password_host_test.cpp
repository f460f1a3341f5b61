// Passwords through the table: a new dictation protected and unlocked again
// after a reopen, refusals, and no secret in any log line.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

constexpr size_t kInfoOffset = 0x146;

FFD_ERROR set_password(FFD_HANDLE h, const char* password, int32_t aes256) {
  return host::driver().slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h, password, aes256);
}

FFD_BOOL encrypted(FFD_HANDLE h) {
  FFD_BOOL b = 7;
  EXPECT_EQ(host::driver().slot<PFN_FFDGetDSSEncrypted>(FFD_SLOT_GET_DSS_ENCRYPTED)(h, &b), FFD_NOERROR);
  return b;
}

// Any read, refused or not: an empty dictation delivers 0 bytes.
FFD_ERROR read_all(FFD_HANDLE h) {
  Bytes out;
  return readtest::read_once(h, 1 << 20, out);
}

std::string hex(const Bytes& bytes, const char* digits) {
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

// Fails for every captured line whose text or name holds one of the secrets,
// as it is or written as hex digits.
void expect_no_secret_logged(const host::LogCapture& log, const std::string& password,
                             const std::vector<Bytes>& secrets) {
  std::vector<std::string> needles{password};
  for (const Bytes& s : secrets) {
    needles.emplace_back(s.begin(), s.end());
    needles.push_back(hex(s, "0123456789abcdef"));
    needles.push_back(hex(s, "0123456789ABCDEF"));
  }
  const std::vector<xzunlog_record> records = log.records();
  ASSERT_FALSE(records.empty());
  for (const xzunlog_record& r : records) {
    for (const char* field : {r.text, r.name}) {
      if (field == nullptr) continue;
      const std::string text(field);
      for (const std::string& needle : needles) {
        EXPECT_EQ(text.find(needle), std::string::npos)
            << r.kind << " line at " << r.file << ":" << r.line << ": " << text;
      }
    }
  }
}

class HostPassword : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

TEST_F(HostPassword, NewDictationProtectedThenUnlockedAfterReopen) {
  const char* password = "Quokka-Lantern-7";  // 16 bytes: all of it counts
  for (int32_t aes256 : {0, 1}) {
    SCOPED_TRACE(aes256 ? "AES-256" : "AES-128");
    host::LogCapture log;
    const std::string path = dir_.file(aes256 ? "p256.ds2" : "p128.dss");
    FFD_ERROR error = 99;
    FFD_HANDLE h = host::create_new(path, &error, aes256 ? 16000 : 12000);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(encrypted(h));
    ASSERT_EQ(set_password(h, password, aes256), FFD_NOERROR);
    EXPECT_TRUE(encrypted(h));
    EXPECT_EQ(read_all(h), FFD_NOERROR) << "the password is accepted for this open";
    EXPECT_EQ(host::close(h), FFD_NOERROR);

    const Bytes file = fixture::read_file(path);
    ASSERT_GE(file.size(), 512u);
    EXPECT_EQ(std::string(file.begin() + 1, file.begin() + 4), "enc");
    EXPECT_EQ(file[kInfoOffset], aes256 ? 2 : 1);
    EXPECT_EQ(file[kInfoOffset + 1], 0);
    const Bytes salt(file.begin() + kInfoOffset + 2, file.begin() + kInfoOffset + 18);
    const Bytes verifier(file.begin() + kInfoOffset + 18, file.begin() + kInfoOffset + 22);
    for (uint8_t b : salt) EXPECT_LT(b, 255);

    h = host::open_existing(path, &error);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(error, FFD_NOERROR);
    EXPECT_TRUE(encrypted(h));
    EXPECT_EQ(read_all(h), FFD_ERROR_WRONG_PASSWORD) << "no password yet";
    log.clear();
    EXPECT_EQ(set_password(h, "Quokka-Lantern-8", aes256), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "by pZundss->FFDSetDSSPassword()"));
    EXPECT_EQ(read_all(h), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_EQ(set_password(h, password, !aes256), FFD_NOERROR) << "the stored scheme decides";
    EXPECT_EQ(read_all(h), FFD_NOERROR);
    EXPECT_EQ(host::close(h), FFD_NOERROR);
    EXPECT_EQ(fixture::read_file(path), file) << "unlocking writes nothing";

    expect_no_secret_logged(log, password, {salt, verifier});
  }
}

TEST_F(HostPassword, FilesProtectedInTheSameSecondShareTheirSalt) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string a = dir_.file("s" + std::to_string(attempt) + "a.dss");
    const std::string b = dir_.file("s" + std::to_string(attempt) + "b.dss");
    FFD_ERROR error = 99;
    const FFD_HANDLE ha = host::create_new(a, &error);
    const FFD_HANDLE hb = host::create_new(b, &error);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(set_password(ha, "one", 0), FFD_NOERROR);
    EXPECT_EQ(set_password(hb, "two", 1), FFD_NOERROR);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(host::close(ha), FFD_NOERROR);
    EXPECT_EQ(host::close(hb), FFD_NOERROR);
    if (before != after) continue;  // a second boundary fell between the calls
    const Bytes fa = fixture::read_file(a), fb = fixture::read_file(b);
    EXPECT_TRUE(std::equal(fa.begin() + kInfoOffset + 2, fa.begin() + kInfoOffset + 18, fb.begin() + kInfoOffset + 2));
    return;
  }
  ADD_FAILURE() << "every attempt crossed a second boundary";
}

TEST_F(HostPassword, Refusals) {
  const std::string path = dir_.file("plain.dss");
  fixture::write_dictation(path, fixture::ordinary_headers(), 0, 20);
  const Bytes file = fixture::read_file(path);
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_NE(h, 0u);
  host::LogCapture log;
  EXPECT_EQ(set_password(h, "pw", 0), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_TRUE(log.has("warning", "invalid encryption type"));
  EXPECT_FALSE(encrypted(h));
  EXPECT_EQ(set_password(h, nullptr, 0), FFD_INVALID_PARAMETER);
  EXPECT_EQ(read_all(h), FFD_NOERROR) << "an unprotected file reads as before";
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  // The close finalises the end date, end time and length fields of header 1
  // and the length of header 2; nothing else changed.
  Bytes now = fixture::read_file(path);
  ASSERT_EQ(now.size(), file.size());
  for (size_t i = 0x32; i < 0x44; ++i) now[i] = file[i];
  for (size_t i = 512 + 0x12; i < 512 + 0x16; ++i) now[i] = file[i];
  EXPECT_EQ(now, file);
  EXPECT_EQ(set_password(h, "pw", 0), FFD_INVALID_HANDLE) << "closed handle";
}

// A new dictation that holds audio cannot be protected any more: its blocks
// are in plain and would stay so in an "enc" file. Also when the write that
// put them there failed part-way (block 0 on disk, the second block write
// refused).
TEST_F(HostPassword, ANewDictationWithAudioIsNotProtected) {
  const struct {
    const char* what;
    bool second_write_fails;
  } rows[] = {{"after a write", false}, {"after a write that failed part-way", true}};
  for (const auto& row : rows) {
    for (int32_t aes256 : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (aes256 ? ", AES-256" : ", AES-128"));
      const std::string path =
          dir_.file(std::string(row.second_write_fails ? "failed" : "written") + (aes256 ? "256" : "128") + ".dss");
      Bytes header;
      {
        edittest::Editor editor(path);
        if (row.second_write_fails) win32test_fail("WriteFile", 2, ERROR_DISK_FULL);
        const FFD_ERROR written = editor.write(30, FFD_METHOD_INSERT, 1);
        win32test_reset();
        ASSERT_EQ(written, row.second_write_fails ? FFD_FILE_IO_ERROR : FFD_NOERROR);
        header = fixture::read_file(path);
        header.resize(fixture::kBlockSize);

        EXPECT_EQ(set_password(editor.handle(), "pw", aes256), FFD_ERROR_WRONG_PASSWORD);
        EXPECT_FALSE(encrypted(editor.handle()));
        Bytes now = fixture::read_file(path);
        now.resize(fixture::kBlockSize);
        EXPECT_EQ(now, header) << "header 1 untouched";
        EXPECT_EQ(set_password(editor.handle(), "pw", aes256), FFD_ERROR_WRONG_PASSWORD) << "asked again";
        if (!row.second_write_fails) editor.verify("the audio reads as written");
      }
      const Bytes file = fixture::read_file(path);
      EXPECT_EQ(std::string(file.begin() + 1, file.begin() + 4), "dss");
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error);
      ASSERT_NE(h, 0u);
      EXPECT_FALSE(encrypted(h));
      if (!row.second_write_fails) {
        EXPECT_EQ(read_all(h), FFD_NOERROR);
      }
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

}  // namespace
