// Passwords through the table: a new dictation protected and unlocked again
// after a reopen, refusals, and no secret in any log line.
// The generator's failure is made with OpenSSL's RAND_METHOD hook
// (deprecated in OpenSSL 3, still the one way to replace RAND_bytes).
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

constexpr size_t kInfoOffset = 0x146;

FFD_ERROR set_password(FFD_HANDLE h, const char* password, int32_t aes256) {
  return host::on(h).set_dss_password(password, aes256);
}

FFD_BOOL encrypted(FFD_HANDLE h) {
  FFD_BOOL b = 7;
  EXPECT_EQ(host::on(h).get_dss_encrypted(&b), FFD_NOERROR);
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

using fixture::ms_runtime_salt;

// While it lives, OpenSSL's generator (shared with the driver in this
// process) fails, or gives only bytes of 255.
class FailingGenerator {
 public:
  explicit FailingGenerator(bool only255 = false) : previous_(RAND_get_rand_method()) {
    method_.bytes = only255 ? &only_255 : &fail;
    method_.status = &fail_status;
    RAND_set_rand_method(&method_);
  }
  ~FailingGenerator() { RAND_set_rand_method(previous_); }
  FailingGenerator(const FailingGenerator&) = delete;
  FailingGenerator& operator=(const FailingGenerator&) = delete;

 private:
  static int fail(unsigned char*, int) { return 0; }
  static int only_255(unsigned char* buffer, int size) {
    std::memset(buffer, 255, static_cast<size_t>(size));
    return 1;
  }
  static int fail_status() { return 0; }
  RAND_METHOD method_{};
  const RAND_METHOD* previous_;
};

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

// The salt comes from a strong generator: dictations protected in the same
// second with one password get salts of their own, so their keys and first
// blocks differ, and no salt is that of the runtime's generator seeded with
// the time. Every salt byte stays in 0 to 254.
TEST_F(HostPassword, FilesProtectedInTheSameSecondGetTheirOwnSalt) {
  constexpr int kFiles = 8;
  std::vector<Bytes> salts, first_blocks;
  const std::time_t before = std::time(nullptr);
  for (int n = 0; n < kFiles; ++n) {
    const std::string path = dir_.file("s" + std::to_string(n) + ".dss");
    edittest::Editor editor(path);
    ASSERT_EQ(set_password(editor.handle(), "one password", n % 2), FFD_NOERROR);
    ASSERT_EQ(editor.write(13), FFD_NOERROR);
    const Bytes file = fixture::read_file(path);
    salts.emplace_back(file.begin() + kInfoOffset + 2, file.begin() + kInfoOffset + 18);
    first_blocks.emplace_back(file.begin() + 3 * 512, file.begin() + 4 * 512);
  }
  const std::time_t after = std::time(nullptr);
  for (int i = 0; i < kFiles; ++i) {
    for (uint8_t b : salts[i]) EXPECT_LT(b, 255);
    for (std::time_t t = before - 1; t <= after + 1; ++t) {
      EXPECT_NE(salts[i], ms_runtime_salt(static_cast<uint32_t>(t))) << "file " << i << " seeded with the time";
    }
    for (int j = 0; j < i; ++j) {
      EXPECT_NE(salts[i], salts[j]) << "files " << j << " and " << i;
      EXPECT_NE(first_blocks[i], first_blocks[j]) << "files " << j << " and " << i;
    }
  }
}

// A generator that fails refuses the password: FFD_ERROR_WRONG_PASSWORD,
// header 1 as the open wrote it, the dictation not protected.
TEST_F(HostPassword, AFailingGeneratorRefusesThePassword) {
  const std::string path = dir_.file("norandom.dss");
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(path, &error);
  ASSERT_NE(h, 0u);
  const Bytes file = fixture::read_file(path);
  for (int32_t aes256 : {0, 1}) {
    host::LogCapture log;
    {
      FailingGenerator failing;
      EXPECT_EQ(set_password(h, "pw", aes256), FFD_ERROR_WRONG_PASSWORD);
    }
    EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD no salt from RAND_bytes()"));
    EXPECT_FALSE(encrypted(h));
    EXPECT_EQ(fixture::read_file(path), file) << "header 1 untouched";
  }
  {
    // A generator that only ever gives 255 cannot make a salt either.
    FailingGenerator only255(true);
    EXPECT_EQ(set_password(h, "pw", 0), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_EQ(fixture::read_file(path), file);
  }
  EXPECT_EQ(set_password(h, "pw", 0), FFD_NOERROR) << "with the generator back";
  EXPECT_TRUE(encrypted(h));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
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
// put them there failed part-way (a block on disk, the rest refused or cut
// short), whatever the write left in the file. Untraced the three blocks of
// the write go to the file in one WriteFile; traced each has its own.
TEST_F(HostPassword, ANewDictationWithAudioIsNotProtected) {
  constexpr DWORD kWhole = 0xFFFFFFFFu;  // the call fails before any byte reaches the disk
  const struct {
    const char* what;
    bool fault;
    bool traced;
    unsigned nth;  // the WriteFile that fails
    DWORD bytes;   // written before it fails, or kWhole
  } rows[] = {{"after a write", false, false, 0, 0},
              {"after a write whose run of blocks was cut after the first block", true, false, 1, 512},
              {"after a write whose run of blocks was cut inside the first block", true, false, 1, 100},
              {"after a write whose run of blocks was cut inside the second block", true, false, 1, 612},
              {"after a traced write whose second block write failed", true, true, 2, kWhole},
              {"after a traced write whose first block write was cut short", true, true, 1, 100},
              {"after a traced write whose second block write was cut short", true, true, 2, 100}};
  int n = 0;
  for (const auto& row : rows) {
    for (int32_t aes256 : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (aes256 ? ", AES-256" : ", AES-128"));
      const std::string path = dir_.file("audio" + std::to_string(n++) + ".dss");
      Bytes header;
      {
        edittest::Editor editor(path);
        if (row.fault && row.bytes == kWhole) win32test_fail("WriteFile", row.nth, ERROR_DISK_FULL);
        if (row.fault && row.bytes != kWhole) win32test_short_write(row.nth, row.bytes, ERROR_DISK_FULL);
        std::unique_ptr<host::LogCapture> log;
        if (row.traced) log = std::make_unique<host::LogCapture>();
        const FFD_ERROR written = editor.write(30);
        log.reset();
        win32test_reset();
        ASSERT_EQ(written, row.fault ? FFD_FILE_IO_ERROR : FFD_NOERROR);
        header = fixture::read_file(path);
        header.resize(fixture::kBlockSize);

        EXPECT_EQ(set_password(editor.handle(), "pw", aes256), FFD_ERROR_WRONG_PASSWORD);
        EXPECT_FALSE(encrypted(editor.handle()));
        Bytes now = fixture::read_file(path);
        now.resize(fixture::kBlockSize);
        EXPECT_EQ(now, header) << "header 1 untouched";
        EXPECT_EQ(set_password(editor.handle(), "pw", aes256), FFD_ERROR_WRONG_PASSWORD) << "asked again";
        if (!row.fault) editor.verify("the audio reads as written");
      }
      const Bytes file = fixture::read_file(path);
      EXPECT_EQ(std::string(file.begin() + 1, file.begin() + 4), "dss");
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error);
      ASSERT_NE(h, 0u);
      EXPECT_FALSE(encrypted(h));
      EXPECT_EQ(read_all(h), FFD_NOERROR);
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

}  // namespace

// A new dictation's password whose header 1 cannot be written is not set:
// the answer says so, the dictation stays plain (its audio is written in
// clear and the close leaves no "enc" header), and the host may try again.
TEST_F(HostPassword, APasswordWhoseHeaderCannotBeWrittenIsNotSet) {
  enum class Fault { kWriteFails, kWriteShort, kSeekFails };
  const struct {
    const char* name;
    Fault fault;
  } rows[] = {
      {"write fails", Fault::kWriteFails}, {"write cut short", Fault::kWriteShort}, {"seek fails", Fault::kSeekFails}};
  int n = 0;
  for (const auto& row : rows) {
    for (int32_t aes256 : {0, 1}) {
      SCOPED_TRACE(std::string(row.name) + (aes256 ? ", AES-256" : ", AES-128"));
      const std::string path = dir_.file("hdr" + std::to_string(n++) + ".dss");
      {
        edittest::Editor editor(path);
        const Bytes header = fixture::read_file(path);
        if (row.fault == Fault::kWriteFails) win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
        if (row.fault == Fault::kWriteShort) win32test_short_write(1, 100, ERROR_DISK_FULL);
        if (row.fault == Fault::kSeekFails) win32test_fail("SetFilePointer", 1, ERROR_GEN_FAILURE);
        EXPECT_EQ(set_password(editor.handle(), "pw", aes256), FFD_FILE_IO_ERROR);
        win32test_reset();
        EXPECT_FALSE(encrypted(editor.handle())) << "the password was not set";
        const Bytes now = fixture::read_file(path);
        EXPECT_EQ(std::string(now.begin() + 1, now.begin() + 4), "dss") << "header 1 is plain again";
        EXPECT_EQ(now.size(), header.size());
        ASSERT_EQ(editor.write(13), FFD_NOERROR);
      }
      const Bytes file = fixture::read_file(path);
      EXPECT_EQ(std::string(file.begin() + 1, file.begin() + 4), "dss");
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
      ASSERT_NE(h, 0u);
      EXPECT_FALSE(encrypted(h));
      Bytes out;
      EXPECT_EQ(readtest::read_once(h, 1 << 20, out), FFD_NOERROR) << "no password needed";
      EXPECT_EQ(out.size(), 13u * 42u);
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
  // Once the disk takes the header again, the password is set as usual.
  edittest::Editor editor(dir_.file("again.dss"));
  win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
  EXPECT_EQ(set_password(editor.handle(), "pw", 0), FFD_FILE_IO_ERROR);
  EXPECT_EQ(set_password(editor.handle(), "pw", 0), FFD_NOERROR);
  EXPECT_TRUE(encrypted(editor.handle()));
}

// A second password whose header 1 cannot be written leaves the first in
// force: the answer says the second was not set, so the dictation stays
// protected by the first, its audio is enciphered under it and the close
// leaves the header of the first. Before, the failed call turned the
// dictation plain in memory while header 1 kept "enc": the audio went to
// the file in clear under an "enc" header and read back as noise.
TEST_F(HostPassword, ASecondPasswordWhoseHeaderCannotBeWrittenLeavesTheFirst) {
  int n = 0;
  for (int32_t first256 : {0, 1}) {
    for (int32_t second256 : {0, 1}) {
      SCOPED_TRACE(std::string(first256 ? "AES-256" : "AES-128") + " then " + (second256 ? "AES-256" : "AES-128"));
      const std::string path = dir_.file("second" + std::to_string(n++) + ".dss");
      Bytes sound;
      {
        edittest::Editor editor(path);
        ASSERT_EQ(set_password(editor.handle(), "first", first256), FFD_NOERROR);
        const Bytes header = fixture::read_file(path);
        win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
        EXPECT_EQ(set_password(editor.handle(), "second", second256), FFD_FILE_IO_ERROR);
        win32test_reset();
        EXPECT_TRUE(encrypted(editor.handle())) << "still protected by the first password";
        EXPECT_EQ(fixture::read_file(path), header) << "header 1 of the first password";
        ASSERT_EQ(editor.write(13), FFD_NOERROR);
        sound = editor.expected_sound();
        EXPECT_EQ(readtest::sound_length(editor.handle()), sound.size());
        uint32_t real = 1;
        ASSERT_EQ(readtest::seek(editor.handle(), 0, &real), FFD_NOERROR);
        EXPECT_TRUE(readtest::read_bytes(editor.handle(), 13u * 42u, 4096) == sound);
      }
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
      ASSERT_NE(h, 0u);
      EXPECT_TRUE(encrypted(h));
      EXPECT_EQ(set_password(h, "second", 0), FFD_ERROR_WRONG_PASSWORD);
      ASSERT_EQ(set_password(h, "first", 0), FFD_NOERROR);
      Bytes out;
      EXPECT_EQ(readtest::read_once(h, 1 << 20, out), FFD_NOERROR);
      EXPECT_TRUE(out == sound) << "the audio reads back under the first password";
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}
