// The password operation: protecting a new dictation, unlocking an "enc"
// one, and the cases in which a password is refused. Keys and verifiers are
// derived here from OpenSSL's digests, apart from the driver's own code.
//
// SteadyGenerator uses OpenSSL's RAND_METHOD hook (deprecated in OpenSSL 3).
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crypt_datablock.h"
#include "dss_fixture.h"
#include "engine_fixture.h"
#include "log_capture.h"

namespace {

using fixture::Bytes;

constexpr size_t kInfoOffset = 0x146;

struct Derived {
  Bytes key;       // 16 or 32 bytes
  Bytes verifier;  // 4 bytes
};

using fixture::ms_runtime_salt;

Derived derive(const std::string& password, const Bytes& salt, bool aes256) {
  uint8_t block[16] = {0};
  for (size_t i = 0; i < 16 && i < password.size(); ++i) block[i] = static_cast<uint8_t>(password[i]);
  for (size_t i = 0; i < 16; ++i) block[i] ^= salt[i];
  uint8_t digest[48];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(block, 16, digest, &length, aes256 ? EVP_sha384() : EVP_sha1(), nullptr), 1);
  const size_t key_size = aes256 ? 32 : 16;
  return {Bytes(digest, digest + key_size), Bytes(digest + key_size, digest + key_size + 4)};
}

Bytes bytes_of(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

FFD_OPEN_INFO open_info(uint32_t rate) {
  FFD_OPEN_INFO i{};
  i.wFormatTag = 0x20;
  i.nChannels = 1;
  i.nSamplesPerSec = rate;
  return i;
}

// An object opened through its own FFDCreateFile and closed at the end.
struct Dictation {
  std::unique_ptr<CZundss> z = std::make_unique<CZundss>();
  FFD_ERROR error = 12345;

  Dictation(const std::string& path, DWORD access, DWORD creation, uint32_t rate = 12000, DWORD instruction = 0) {
    FFD_OPEN_INFO info = open_info(rate);
    FFD_OPEN_INFO_EX ex{instruction};
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    z->FFDCreateFile(path.c_str(), access, creation, creation == FFD_CREATE_NEW ? &info : nullptr, params, &error, &ex);
    EXPECT_EQ(error, FFD_NOERROR) << path;
  }
  ~Dictation() { z->FFDClose(); }
  CZundss* operator->() { return z.get(); }

  // Reads `bytes` host bytes from the current position.
  FFD_ERROR read(uint32_t bytes, Bytes& out) {
    FFD_READ_INFO* info = nullptr;
    FFD_ERROR e = z->FFDGetSizeOfData(bytes, &info);
    if (e != FFD_NOERROR) return e;
    Bytes buffer(info->RealSizeInBytes + 1, 0xEE);
    e = z->FFDReadData(info, info->RealSizeInBytes, buffer.data());
    if (e == FFD_NOERROR) out.assign(buffer.begin(), buffer.end() - 1);
    return e;
  }
};

Dictation new_dictation(const std::string& path, uint32_t rate = 12000, DWORD instruction = 0) {
  return Dictation(path, FFD_ACCESS_READWRITE, FFD_CREATE_NEW, rate, instruction);
}

// An "enc" dictation whose blocks are enciphered with the key that the
// password and salt give.
struct EncryptedFile {
  std::string path;
  std::vector<fixture::Frame> frames;
  Bytes salt;
  Derived derived;
};

EncryptedFile write_encrypted(const std::string& path, const std::string& password, bool aes256, uint32_t frames,
                              uint16_t type_override = 0) {
  EncryptedFile f;
  f.path = path;
  Bytes salt;
  for (int i = 0; i < 16; ++i) salt.push_back(static_cast<uint8_t>(254 - 13 * i));
  f.salt = salt;
  f.derived = derive(password, salt, aes256);
  fixture::Header1 h1;
  h1.selfidentifier = "enc";
  const uint16_t type = type_override != 0 ? type_override : (aes256 ? 2 : 1);
  h1.EncryptionInfo[0] = static_cast<uint8_t>(type);
  h1.EncryptionInfo[1] = static_cast<uint8_t>(type >> 8);
  std::memcpy(&h1.EncryptionInfo[2], salt.data(), 16);
  std::memcpy(&h1.EncryptionInfo[18], f.derived.verifier.data(), 4);
  fixture::LayoutOptions options;
  const Bytes key = f.derived.key;
  options.hook = [key](uint32_t, fixture::Block& working) {
    ASSERT_TRUE(crypt_datablock(static_cast<uint32_t>(key.size()), key.data(), working.data(), 1));
  };
  fixture::write_dictation(path, fixture::ordinary_headers(h1), 0, frames, options);
  f.frames = fixture::make_frames(0, frames);
  return f;
}

// Makes SHA-384 unavailable to this thread while it lives.
class NoDigestProvider {
 public:
  NoDigestProvider()
      : context_(OSSL_LIB_CTX_new()),
        provider_(OSSL_PROVIDER_load(context_, "null")),
        previous_(OSSL_LIB_CTX_set0_default(context_)) {}
  ~NoDigestProvider() {
    OSSL_LIB_CTX_set0_default(previous_);
    OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(context_);
  }

 private:
  OSSL_LIB_CTX* context_;
  OSSL_PROVIDER* provider_;
  OSSL_LIB_CTX* previous_;
};

// While it lives, OpenSSL's generator gives counting bytes through the
// RAND_METHOD hook, which needs no provider.
class SteadyGenerator {
 public:
  SteadyGenerator() : previous_(RAND_get_rand_method()) {
    method_.bytes = &bytes;
    method_.status = &status;
    RAND_set_rand_method(&method_);
  }
  ~SteadyGenerator() { RAND_set_rand_method(previous_); }
  SteadyGenerator(const SteadyGenerator&) = delete;
  SteadyGenerator& operator=(const SteadyGenerator&) = delete;

 private:
  static int bytes(unsigned char* buffer, int size) {
    static unsigned char next = 0;
    for (int i = 0; i < size; ++i) buffer[i] = next++;
    return 1;
  }
  static int status() { return 1; }
  RAND_METHOD method_{};
  const RAND_METHOD* previous_;
};

// No captured line names a secret, as it is or as hex digits.
void expect_no_secret_logged(const LogCapture& log, const std::vector<Bytes>& secrets) {
  std::vector<std::string> needles;
  for (const Bytes& s : secrets) {
    needles.emplace_back(s.begin(), s.end());
    for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
      std::string hex;
      for (uint8_t b : s) hex += std::string{digits[b >> 4], digits[b & 0x0F]};
      needles.push_back(hex);
    }
  }
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    for (const char* field : {r.text, r.name}) {
      if (field == nullptr) continue;
      for (const std::string& needle : needles) EXPECT_EQ(std::string(field).find(needle), std::string::npos) << field;
    }
  }
}

class Password : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

TEST_F(Password, NewFileBecomesEncAndOpensAgainWithTheSamePassword) {
  struct Row {
    const char* name;
    uint32_t rate;
    DWORD instruction;
    const char* password;
    BOOL aes256;
  } rows[] = {
      {"a.dss", 12000, 0, "secret", FALSE},
      {"b.ds2", 16000, 0, "0123456789abcdef-longer", TRUE},
      {"c.dss", 8000, 1, "", FALSE},  // an instruction, the empty password
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.file(row.name);
    Bytes before, after;
    uint32_t t0 = 0, t1 = 0;
    {
      Dictation d = new_dictation(path, row.rate, row.instruction);
      before = fixture::read_file(path);
      t0 = static_cast<uint32_t>(std::time(nullptr));
      ASSERT_EQ(d->FFDSetDSSPassword(row.password, row.aes256), FFD_NOERROR);
      t1 = static_cast<uint32_t>(std::time(nullptr));
      after = fixture::read_file(path);
      ASSERT_EQ(after.size(), before.size());

      const Bytes salt(after.begin() + kInfoOffset + 2, after.begin() + kInfoOffset + 18);
      for (uint8_t b : salt) EXPECT_LT(b, 255) << "the salt bytes the format's writers make";
      // Not the runtime's generator seeded with the time, whose salts can be
      // found by trying the seconds of an hour.
      for (uint32_t t = t0 - 1; t <= t1 + 1; ++t) EXPECT_NE(salt, ms_runtime_salt(t)) << "seeded with the time";

      const Derived expected = derive(row.password, salt, row.aes256);
      EXPECT_EQ(std::string(after.begin() + 1, after.begin() + 4), "enc");
      EXPECT_EQ(after[kInfoOffset], row.aes256 ? 2 : 1);
      EXPECT_EQ(after[kInfoOffset + 1], 0);
      EXPECT_EQ(Bytes(after.begin() + kInfoOffset + 18, after.begin() + kInfoOffset + 22), expected.verifier);
      for (size_t i = 0; i < after.size(); ++i) {
        const bool field = (i >= 1 && i < 4) || (i >= kInfoOffset && i < kInfoOffset + 22);
        if (!field && after[i] != before[i]) ADD_FAILURE() << "byte " << i << " changed";
      }
      EXPECT_TRUE(d->m_bEncrypted);
      EXPECT_TRUE(d->m_bPasswordValid);
      EXPECT_EQ(bytes_of(&d->m_EncryptionInfo, 22),
                Bytes(after.begin() + kInfoOffset, after.begin() + kInfoOffset + 22));
      EXPECT_EQ(row.aes256 ? bytes_of(d->m_byKey256, 32) : bytes_of(d->m_byKey128, 16), expected.key);
    }

    // The close of the first open finalised the end fields of the headers.
    after = fixture::read_file(path);
    Dictation d(path, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING);
    FFD_BOOL encrypted = FALSE;
    EXPECT_EQ(d->FFDGetDSSEncrypted(&encrypted), FFD_NOERROR);
    EXPECT_TRUE(encrypted);
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_EQ(d->FFDSetDSSPassword("not it", row.aes256), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_FALSE(d->m_bPasswordValid);
    // The stored scheme decides, whatever the flag says.
    EXPECT_EQ(d->FFDSetDSSPassword(row.password, !row.aes256), FFD_NOERROR);
    EXPECT_TRUE(d->m_bPasswordValid);
    EXPECT_EQ(fixture::read_file(path), after) << "unlocking writes nothing";
  }
}

TEST_F(Password, RightPasswordDeliversThePlainFrames) {
  for (bool aes256 : {false, true}) {
    SCOPED_TRACE(aes256 ? "AES-256" : "AES-128");
    const std::string password = "Sixteen-byte-key and more";
    const EncryptedFile f = write_encrypted(dir_.file(aes256 ? "e256.dss" : "e128.dss"), password, aes256, 60);
    const Bytes plain = fixture::expected_host_data(f.frames, {{0, 59}});
    LogCapture log;
    // Read-only is enough to unlock: nothing is written.
    Dictation d(f.path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING);
    Bytes out;
    EXPECT_EQ(d.read(static_cast<uint32_t>(plain.size()), out), FFD_ERROR_WRONG_PASSWORD) << "no password yet";
    EXPECT_EQ(d->FFDSetDSSPassword("Sixteen-byte-kex", aes256), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_EQ(d.read(static_cast<uint32_t>(plain.size()), out), FFD_ERROR_WRONG_PASSWORD) << "wrong password";

    // Only the first 16 bytes of the password count.
    ASSERT_EQ(d->FFDSetDSSPassword("Sixteen-byte-key, whatever follows", aes256), FFD_NOERROR);
    EXPECT_EQ(aes256 ? bytes_of(d->m_byKey256, 32) : bytes_of(d->m_byKey128, 16), f.derived.key);
    ASSERT_EQ(d.read(static_cast<uint32_t>(plain.size()), out), FFD_NOERROR);
    EXPECT_EQ(out, plain);

    // A wrong password withdraws the acceptance and leaves no key.
    EXPECT_EQ(d->FFDSetDSSPassword("wrong", aes256), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_EQ(bytes_of(d->m_byKey128, 16), Bytes(16, 0));
    EXPECT_EQ(bytes_of(d->m_byKey256, 32), Bytes(32, 0));
    DWORD real = 0;
    ASSERT_EQ(d->FFDAudioSeek(0, &real), FFD_NOERROR);
    EXPECT_EQ(d.read(static_cast<uint32_t>(plain.size()), out), FFD_ERROR_WRONG_PASSWORD);

    const Bytes password_bytes(password.begin(), password.begin() + 16);
    expect_no_secret_logged(log, {password_bytes, f.salt, f.derived.key, f.derived.verifier});
  }
}

TEST_F(Password, RefusedCasesAnswerTheirCode) {
  LogCapture log;

  {  // An existing file that is not encrypted, and one of an unknown scheme.
    const std::string plain_path = dir_.file("plain.dss");
    fixture::write_dictation(plain_path, fixture::ordinary_headers(), 0, 5);
    write_encrypted(dir_.file("type3.dss"), "pw", false, 5, 3);
    for (const std::string& path : {plain_path, dir_.file("type3.dss")}) {
      SCOPED_TRACE(path);
      const Bytes file = fixture::read_file(path);
      Dictation d(path, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING);
      log.clear();
      EXPECT_EQ(d->FFDSetDSSPassword("pw", FALSE), FFD_ERROR_WRONG_PASSWORD);
      EXPECT_TRUE(log.has("warning", "invalid encryption type"));
      EXPECT_FALSE(d->m_bPasswordValid);
      EXPECT_EQ(fixture::read_file(path), file);
    }
  }

  {  // A new file that already holds audio keeps its header.
    const std::string path = dir_.file("written.dss");
    Dictation d = new_dictation(path);
    const Bytes file = fixture::read_file(path);
    d->m_bDataWritten = TRUE;
    EXPECT_EQ(d->FFDSetDSSPassword("pw", FALSE), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_FALSE(d->m_bEncrypted);
    EXPECT_EQ(fixture::read_file(path), file);
  }

  {  // Protected, then audio, then a second password: refused, and the audio
     // of this open can no longer be read.
    const std::string path = dir_.file("protected_written.dss");
    Dictation d = new_dictation(path);
    ASSERT_EQ(d->FFDSetDSSPassword("first", TRUE), FFD_NOERROR);
    const Bytes file = fixture::read_file(path);
    d->m_bDataWritten = TRUE;
    EXPECT_EQ(d->FFDSetDSSPassword("first", TRUE), FFD_ERROR_WRONG_PASSWORD);
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_TRUE(d->m_bEncrypted);
    EXPECT_EQ(fixture::read_file(path), file);
    Bytes out;
    EXPECT_EQ(d.read(0, out), FFD_ERROR_WRONG_PASSWORD);
  }

  {  // A read-only object cannot write header 1: the code of the header writer.
    const std::string path = dir_.file("readonly.dss");
    Dictation d = new_dictation(path);
    const Bytes file = fixture::read_file(path);
    d->m_bReadOnly = TRUE;
    log.clear();
    EXPECT_EQ(d->FFDSetDSSPassword("pw", FALSE), FFD_ERROR_READ_ONLY);
    EXPECT_TRUE(log.has_error(FFD_ERROR_READ_ONLY, "by write_fileheader() First Fileheader"));
    // Not set: nothing is enciphered and header 1 stays plain, also for the close.
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_FALSE(d->m_bEncrypted);
    EXPECT_EQ(std::memcmp(d->m_pDssFileHeader + 1, "dss", 3), 0);
    EXPECT_EQ(fixture::read_file(path), file);
  }

  {  // A failing write of header 1.
    const std::string path = dir_.file("diskfull.dss");
    Dictation d = new_dictation(path);
    log.clear();
    win32test_fail("WriteFile", 1, ERROR_DISK_FULL);
    EXPECT_EQ(d->FFDSetDSSPassword("pw", FALSE), FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by write_fileheader() First Fileheader"));
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_FALSE(d->m_bEncrypted);
    win32test_reset();
  }

  {  // No password at all: refused without reading through the pointer.
    const std::string path = dir_.file("null.dss");
    Dictation d = new_dictation(path);
    EXPECT_EQ(d->FFDSetDSSPassword(nullptr, FALSE), FFD_INVALID_PARAMETER);
    EXPECT_FALSE(d->m_bEncrypted);
  }

  {  // SHA-384 cannot be had.
    const std::string path = dir_.file("nodigest.dss");
    Dictation d = new_dictation(path);
    const Bytes file = fixture::read_file(path);
    std::memset(d->m_byKey256, 0xAA, 32);
    log.clear();
    FFD_ERROR e;
    {
      // The salt still comes: the null provider would also take the random
      // generator away, which is not what this case is about.
      SteadyGenerator salt;
      NoDigestProvider none;
      e = d->FFDSetDSSPassword("pw", TRUE);
    }
    EXPECT_EQ(e, FFD_ERROR_WRONG_PASSWORD);
    bool warned = false;
    for (const auto& r : log.records()) {
      warned |= std::string(r.kind) == "warning" &&
                std::string(r.text).rfind("EncryptionKeyGen256 failed at 'EVP_DigestInit_ex' with 0x", 0) == 0 &&
                std::strlen(r.text) == std::strlen("EncryptionKeyGen256 failed at 'EVP_DigestInit_ex' with 0x") + 8;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD EncryptionKeyGen256 failed"));
    EXPECT_EQ(bytes_of(d->m_byKey256, 32), Bytes(32, 0));
    EXPECT_FALSE(d->m_bPasswordValid);
    EXPECT_FALSE(d->m_bEncrypted);
    EXPECT_EQ(fixture::read_file(path), file);
  }
}

TEST_F(Password, TheLastPasswordBeforeAudioWins) {
  const std::string path = dir_.file("twice.dss");
  {
    Dictation d = new_dictation(path);
    ASSERT_EQ(d->FFDSetDSSPassword("first", TRUE), FFD_NOERROR);
    ASSERT_EQ(d->FFDSetDSSPassword("second", FALSE), FFD_NOERROR);
    const Bytes file = fixture::read_file(path);
    EXPECT_EQ(file[kInfoOffset], 1) << "scheme of the second call";
    EXPECT_EQ(bytes_of(d->m_byKey256, 32), Bytes(32, 0)) << "no key of the first call is kept";
  }
  Dictation d(path, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING);
  EXPECT_EQ(d->FFDSetDSSPassword("first", TRUE), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_EQ(d->FFDSetDSSPassword("second", FALSE), FFD_NOERROR);
}

// Makes the cipher answer "unknown round-key layout" while it lives.
class UnknownAesLayout {
 public:
  UnknownAesLayout() {
    const AesWordLayout unknown = AesWordLayout::Unknown;
    crypt_datablock_test_force_layout(&unknown);
  }
  ~UnknownAesLayout() { crypt_datablock_test_force_layout(nullptr); }
  UnknownAesLayout(const UnknownAesLayout&) = delete;
  UnknownAesLayout& operator=(const UnknownAesLayout&) = delete;
};

constexpr const char* kLayoutUnknownText =
    "FFD_INTERNAL_ERROR round-key layout of the AES library not recognised, no block can be enciphered or "
    "deciphered";

// While the cipher cannot work, a protected dictation gets no block written
// in plain, delivers no enciphered bytes as audio, and accepts no password;
// the failure is logged, the layout once.
TEST_F(Password, WhileTheCipherCannotWorkNoBlockIsWrittenOrDelivered) {
  for (bool aes256 : {false, true}) {
    SCOPED_TRACE(aes256 ? "AES-256" : "AES-128");
    const std::string path = dir_.file(aes256 ? "u256.dss" : "u128.dss");
    const Bytes slots = fixture::expected_host_data(fixture::make_frames(0, 30), {{0, 29}});
    const DWORD size = static_cast<DWORD>(slots.size());
    {
      Dictation d = new_dictation(path);
      ASSERT_EQ(d->FFDSetDSSPassword("pw", aes256), FFD_NOERROR);
      ASSERT_EQ(d->FFDWriteData(FFD_METHOD_INSERT, size, const_cast<uint8_t*>(slots.data())), FFD_NOERROR);
      {
        UnknownAesLayout unknown;
        LogCapture log;
        // At the end of the sound, where the writer needs no positioning.
        const Bytes file = fixture::read_file(path);
        const DWORD blocks = d->m_dwNrOfDataBlocks;
        EXPECT_EQ(d->FFDWriteData(FFD_METHOD_INSERT, size, const_cast<uint8_t*>(slots.data())), FFD_INTERNAL_ERROR);
        EXPECT_EQ(d->m_dwNrOfDataBlocks, blocks) << "no block added";
        EXPECT_EQ(fixture::read_file(path), file) << "nothing written";
        EXPECT_TRUE(log.has_error(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR by crypt_datablock()"));

        DWORD real = 0;
        ASSERT_EQ(d->FFDAudioSeek(0, &real), FFD_NOERROR);
        FFD_READ_INFO* info = nullptr;
        ASSERT_EQ(d->FFDGetSizeOfData(size, &info), FFD_NOERROR);
        Bytes buffer(size, 0xEE);
        EXPECT_EQ(d->FFDReadData(info, size, buffer.data()), FFD_INTERNAL_ERROR);
        EXPECT_EQ(buffer, Bytes(size, 0xEE)) << "no slot delivered";
        DWORD pos = 99;
        EXPECT_EQ(d->FFDGetCurrentPos(&pos), FFD_NOERROR);
        EXPECT_EQ(pos, 0u);
        EXPECT_TRUE(log.has_error(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR by crypt_datablock(), block not deciphered"));
        EXPECT_EQ(d->FFDReadData(info, size, buffer.data()), FFD_INTERNAL_ERROR) << "again";
        EXPECT_EQ(log.count("error", kLayoutUnknownText), 1u) << "the layout is reported once";
      }
      // The same open reads its frames once the cipher works again.
      Bytes out;
      ASSERT_EQ(d.read(size, out), FFD_NOERROR);
      EXPECT_EQ(out, slots);
    }

    Dictation d(path, FFD_ACCESS_READWRITE, FFD_OPEN_EXISTING);
    {
      UnknownAesLayout unknown;
      LogCapture log;
      EXPECT_EQ(d->FFDSetDSSPassword("pw", aes256), FFD_ERROR_WRONG_PASSWORD);
      EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD block cipher not available"));
      EXPECT_TRUE(log.has_error(FFD_INTERNAL_ERROR, kLayoutUnknownText));
      EXPECT_FALSE(d->m_bPasswordValid);
    }
    ASSERT_EQ(d->FFDSetDSSPassword("pw", aes256), FFD_NOERROR);
    Bytes out;
    ASSERT_EQ(d.read(size, out), FFD_NOERROR);
    EXPECT_EQ(out, slots);
  }

  // A new dictation is not protected: its header stays as the open wrote it.
  const std::string path = dir_.file("unprotected.dss");
  Dictation d = new_dictation(path);
  const Bytes file = fixture::read_file(path);
  UnknownAesLayout unknown;
  EXPECT_EQ(d->FFDSetDSSPassword("pw", FALSE), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_FALSE(d->m_bEncrypted);
  EXPECT_FALSE(d->m_bPasswordValid);
  EXPECT_EQ(fixture::read_file(path), file);
}

// The data keys do not outlive the dictation: the close and the clean-up of
// the destruction wipe them.
TEST_F(Password, KeysAreWipedWhenTheDictationIsCleanedUp) {
  for (bool aes256 : {false, true}) {
    SCOPED_TRACE(aes256 ? "AES-256" : "AES-128");
    CZundss z;
    FFD_OPEN_INFO info = open_info(12000);
    FFD_OPEN_INFO_EX ex{0};
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_ERROR error = 99;
    const std::string path = dir_.file(aes256 ? "k256.dss" : "k128.dss");
    z.FFDCreateFile(path.c_str(), FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, params, &error, &ex);
    ASSERT_EQ(error, FFD_NOERROR);
    ASSERT_EQ(z.FFDSetDSSPassword("pw", aes256), FFD_NOERROR);
    ASSERT_NE(aes256 ? bytes_of(z.m_byKey256, 32) : bytes_of(z.m_byKey128, 16), aes256 ? Bytes(32, 0) : Bytes(16, 0));
    ASSERT_EQ(z.FFDClose(), FFD_NOERROR);
    EXPECT_EQ(bytes_of(z.m_byKey128, 16), Bytes(16, 0));
    EXPECT_EQ(bytes_of(z.m_byKey256, 32), Bytes(32, 0));
    EXPECT_FALSE(z.m_bPasswordValid);
  }

  // Destroyed without a close: the storage the object leaves holds no key.
  alignas(CZundss) unsigned char storage[sizeof(CZundss)];
  CZundss* z = new (storage) CZundss();
  std::memset(z->m_byKey128, 0xA5, sizeof z->m_byKey128);
  std::memset(z->m_byKey256, 0x5A, sizeof z->m_byKey256);
  const size_t key128 = static_cast<size_t>(z->m_byKey128 - storage);
  const size_t key256 = static_cast<size_t>(z->m_byKey256 - storage);
  z->~CZundss();
  EXPECT_EQ(Bytes(storage + key128, storage + key128 + 16), Bytes(16, 0));
  EXPECT_EQ(Bytes(storage + key256, storage + key256 + 32), Bytes(32, 0));
}

}  // namespace
