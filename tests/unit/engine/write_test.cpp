// The disk-space check step by step, and the writer where the table cannot
// lead it: enciphered blocks, and the writes it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypt_datablock.h"
#include "dss_fixture.h"
#include "engine_fixture.h"
#include "log_capture.h"

namespace {

using fixture::Bytes;

// One call of the host callback with its five arguments, so that a test can compare what the
// driver sent, and in which order, as whole values.
struct Message {
  HDRVR hDriver;
  UINT msg;
  DWORD_PTR dwUser, dw1, dw2;
  bool operator==(const Message& o) const {
    return hDriver == o.hDriver && msg == o.msg && dwUser == o.dwUser && dw1 == o.dw1 && dw2 == o.dw2;
  }
};
// Lets a failed comparison print the message number and dw1, the argument in which the two
// expected messages carry their byte count.
std::ostream& operator<<(std::ostream& out, const Message& m) { return out << m.msg << "(" << m.dw1 << ")"; }

// The callback is a plain function without access to the fixture, so it records into this global.
// SetUp and the loops empty it, otherwise messages of an earlier check would be compared again.
std::vector<Message> g_messages;
void callback(HDRVR hDriver, UINT msg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2) {
  g_messages.push_back({hDriver, msg, dwUser, dw1, dw2});
}

// Runs the disk-space check on an object that has opened no file: SetUp fills in the fields by
// hand, and the tests set the free space through the Win32 test layer.
class DiskSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    z.m_ffdCallbackParams.hDriver = 7;
    z.m_ffdCallbackParams.dwCallback = reinterpret_cast<DWORD_PTR>(&callback);
    z.m_ffdCallbackParams.dwUser = 99;
    z.m_cstrFilepath = dir_.path() + "/";
    z.m_dwDirSize = 65536;
    z.m_dwFileSize = 1536;
  }

  // Space that must be exceeded: twice the sum of piece list, file and bytes to write, plus 10
  // MiB. For 0 bytes that is 2 * (65536 + 1536) + 10485760 = 10619904. The two sizes must match
  // those in SetUp.
  static DWORD needed(DWORD bytes) { return 2 * (65536 + 1536 + bytes) + 10485760; }
  // The out-of-space message carries the configured margin in dw1, not the space left. It is read
  // from z at the time of the call, so the margin has to be set first.
  Message out() const {
    return {reinterpret_cast<HDRVR>(7), FIDM_OUT_OF_DISKSPACE, 99, z.m_dwDiskspaceWarningBytes, 0};
  }
  static Message warning(DWORD rest) { return {reinterpret_cast<HDRVR>(7), FIDM_DISKSPACE_WARNING, 99, rest, 0}; }

  fixture::TempDir dir_;
  CZundss z;
};

TEST_F(DiskSpace, WarnsOnceOutOfSpaceAlwaysAndClearsAboveTheMargin) {
  z.m_dwDiskspaceWarningBytes = 1000;
  struct Step {
    uint64_t free;
    DWORD bytes;
    std::vector<Message> sent;
    BOOL warned_after;
  };
  // The steps share one object, so their order matters: warned_after of one step is the starting
  // state of the next. The warned rest is a third of the surplus, rounded down: 2999 gives 999,
  // below the margin of 1000, and 5 gives 1. The flag clears at 3001 but not at 3000, three times
  // the margin. In the last step the low 32 bits of the free space are zero, so plain truncation
  // would report a full disk.
  const Step steps[] = {
      {needed(0) + 3001, 0, {}, FALSE}, {needed(0) + 2999, 0, {warning(999)}, TRUE},
      {needed(0) + 1, 0, {}, TRUE},                                         // warned already
      {needed(0) + 3000, 0, {}, TRUE},                                      // at the margin: not cleared
      {needed(0), 0, {out()}, TRUE},                                        // short: every time
      {needed(0), 0, {out()}, TRUE},    {needed(100), 100, {out()}, TRUE},  // the bytes to write count twice
      {needed(0) + 3001, 0, {}, FALSE}, {needed(0) + 5, 0, {warning(1)}, TRUE},
      {5ull << 32, 0, {}, FALSE},  // more than 32 bits hold counts as 4 GiB - 1
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.free);
    win32test_set_free_space(step.free);
    g_messages.clear();
    EXPECT_EQ(z.check_diskspace_send_warning(step.bytes), 0);
    EXPECT_EQ(g_messages, step.sent);
    EXPECT_EQ(z.m_bDiskspaceWarningSent, step.warned_after);
  }
}

TEST_F(DiskSpace, WithoutMarginOnlyTheOutOfSpaceMessage) {
  // The two values lie on either side of the limit: one byte more than needed is enough, exactly
  // the needed amount already counts as short.
  for (uint64_t free : {uint64_t{needed(0)} + 1, uint64_t{needed(0)}}) {
    win32test_set_free_space(free);
    g_messages.clear();
    z.check_diskspace_send_warning(0);
    EXPECT_EQ(g_messages, free == needed(0) ? std::vector<Message>{out()} : std::vector<Message>{});
    EXPECT_EQ(z.m_bDiskspaceWarningSent, FALSE);
  }
}

TEST_F(DiskSpace, AnswersWhenItCannotCheckAndKeepsStateWhenTheHostIsUnreachable) {
  LogCapture log;
  // Space is short here, so a check that ran to its end would send a message; the empty list below
  // shows that both early answers come before any sending.
  win32test_set_free_space(needed(0));
  z.m_ffdCallbackParams.dwCallback = 0;
  EXPECT_EQ(z.check_diskspace_send_warning(0), -1);
  z.m_ffdCallbackParams.dwCallback = reinterpret_cast<DWORD_PTR>(&callback);
  win32test_fail("GetDiskFreeSpaceExA", 1, ERROR_NOT_READY);
  EXPECT_EQ(z.check_diskspace_send_warning(0), -2);
  // 0xFFFFFFFE is the answer -2 seen as an unsigned 32-bit code.
  EXPECT_TRUE(log.has_error(0xFFFFFFFEu, "check_diskspace_send_warning() no free diskspace possible"));
  EXPECT_TRUE(g_messages.empty());

  // A warning that does not reach the host still counts as sent.
  z.m_dwDiskspaceWarningBytes = 1000;
  // A surplus of 10 leaves a rest of 3, below the margin of 1000, so a warning is due and
  // DriverCallback is reached.
  win32test_set_free_space(needed(0) + 10);
  win32test_fail("DriverCallback", 1, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(z.check_diskspace_send_warning(0), 0);
  EXPECT_TRUE(log.has_error(0, "by DriverCallback(...) FIDM_DISKSPACE_WARNING"));
  EXPECT_EQ(z.m_bDiskspaceWarningSent, TRUE);
}

// A new 12000 Hz dictation opened by the object itself.
class NewDictation {
 public:
  // Members are constructed before this body runs, so path() already has its directory. The error
  // starts at 99 so that a call that never sets it fails the check.
  NewDictation() {
    FFD_OPEN_INFO info{};
    info.wFormatTag = 0x20;
    info.nChannels = 1;
    info.nSamplesPerSec = 12000;
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = 1;
    FFD_OPEN_INFO_EX ex{0};
    FFD_ERROR error = 99;
    z->FFDCreateFile(path().c_str(), FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, params, &error, &ex);
    EXPECT_EQ(error, FFD_NOERROR);
  }
  // Closes the file while dir_ still exists; the members are destroyed after this body, dir_
  // before z.
  ~NewDictation() { z->FFDClose(); }
  std::string path() const { return dir_.file("memo.dss"); }

  static Bytes slots(const std::vector<fixture::Frame>& frames) { return fixture::host_slots(frames); }
  FFD_ERROR write(std::vector<fixture::Frame> frames) {
    Bytes buffer = slots(frames);
    return z->FFDWriteData(FFD_METHOD_INSERT, static_cast<DWORD>(buffer.size()), buffer.data());
  }
  // Rewinds and reads the whole dictation. A frame lasts 24 ms and fills a 42-byte slot, so 30
  // frames, 720 ms, ask for 720 / 24 * 42 = 1260 bytes.
  Bytes read_all() {
    z->m_msCurrentPos = 0;
    FFD_READ_INFO* info = nullptr;
    EXPECT_EQ(z->FFDGetSizeOfData(z->m_msLength / 24 * 42, &info), FFD_NOERROR);
    Bytes buffer(info->RealSizeInBytes);
    EXPECT_EQ(z->FFDReadData(info, info->RealSizeInBytes, buffer.data()), FFD_NOERROR);
    return buffer;
  }

  std::unique_ptr<CZundss> z = std::make_unique<CZundss>();

 private:
  fixture::TempDir dir_;
};

TEST(WriteEncrypted, EnciphersEveryBlockWithTheKeyOfItsType) {
  for (WORD type : {DSS_ENCRYPTION_AES128, DSS_ENCRYPTION_AES256}) {
    SCOPED_TRACE(type);
    NewDictation d;
    // Encryption is switched on after creation by setting the fields directly, so the file's three
    // header blocks were written without it.
    d.z->m_bEncrypted = TRUE;
    d.z->m_bPasswordValid = TRUE;
    d.z->m_EncryptionInfo.wEncryptionType = type;
    // Both keys are filled for either type and share no byte value, so enciphering with the wrong
    // one cannot go unnoticed.
    for (int i = 0; i < 16; ++i) d.z->m_byKey128[i] = static_cast<BYTE>(0x10 + i);
    for (int i = 0; i < 32; ++i) d.z->m_byKey256[i] = static_cast<BYTE>(0x80 + i);
    const DWORD key_length = type == DSS_ENCRYPTION_AES128 ? 16 : 32;
    const BYTE* key = type == DSS_ENCRYPTION_AES128 ? d.z->m_byKey128 : d.z->m_byKey256;

    const std::vector<fixture::Frame> frames = fixture::make_frames(0, 30);
    ASSERT_EQ(d.write(frames), FFD_NOERROR);
    const fixture::DataBlocks plain = fixture::data_blocks(frames);
    const Bytes file = fixture::read_file(d.path());
    ASSERT_EQ(file.size(), 3 * 512 + plain.bytes.size());
    for (uint32_t b = 0; b < plain.block_count; ++b) {
      SCOPED_TRACE(b);
      // Data block b follows the three header blocks of 512 bytes. The copy is not const because
      // it is deciphered in place below.
      fixture::Block stored = fixture::working_block(file, (3 + b) * 512);
      const fixture::Block expected = fixture::working_block(plain.bytes, b * 512);
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 6, stored.begin())) << "the header stays plain";
      // Bytes 6 to 501 are 496 bytes, 31 AES blocks of 16. The full comparison after deciphering
      // also covers the last ten bytes of the block.
      EXPECT_FALSE(std::equal(expected.begin() + 6, expected.begin() + 502, stored.begin() + 6));
      ASSERT_TRUE(crypt_datablock(key_length, key, stored.data(), 0));
      EXPECT_TRUE(stored == expected);
    }
    // The reader deciphers what the writer enciphered.
    EXPECT_TRUE(d.read_all() == NewDictation::slots(frames));
  }
}

TEST(WriteEncrypted, RefusesWithoutPasswordOrWithAnUnknownType) {
  NewDictation d;
  d.z->m_bEncrypted = TRUE;
  LogCapture log;
  // m_bPasswordValid has not been set yet, so the write is refused for the missing password,
  // before the type matters.
  EXPECT_EQ(d.write(fixture::make_frames(0, 3)), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_TRUE(log.has_error(FFD_ERROR_WRONG_PASSWORD, "FFD_ERROR_WRONG_PASSWORD"));

  // With a password but a type that names no cipher, the block writer
  // refuses: no block reaches the file or the table, no record the list.
  d.z->m_bPasswordValid = TRUE;
  d.z->m_EncryptionInfo.wEncryptionType = 3;
  EXPECT_EQ(d.write(fixture::make_frames(0, 3)), FFD_ERROR_WRONG_PASSWORD);
  EXPECT_TRUE(log.has("warning", "invalid encryption type"));
  EXPECT_EQ(d.z->m_dwNrOfDataBlocks, 0u);
  EXPECT_EQ(fixture::read_file(d.path()).size(), 3u * 512);
  EXPECT_EQ(d.z->m_msLength, 0u);
  EXPECT_EQ(d.z->m_msCurrentPos, 0u);
  // The next write starts from a fresh block, not from the one left
  // swapped by the refusal.
  d.z->m_bEncrypted = FALSE;
  const std::vector<fixture::Frame> frames = fixture::make_frames(0, 5, 100);
  ASSERT_EQ(d.write(frames), FFD_NOERROR);
  const Bytes file = fixture::read_file(d.path());
  // Comparing everything after the headers also proves that no frame of the two refused writes got
  // in ahead of these five.
  EXPECT_TRUE(Bytes(file.begin() + 3 * 512, file.end()) == fixture::data_blocks(frames).bytes);
}

TEST(WriteRefusals, CodingWhoseFramesTheWriterCannotTake) {
  NewDictation d;
  Bytes buffer(42 * 2, 0);
  d.z->m_ffdSampinfo.wCodingType = 0x10;
  d.z->m_ffdSampinfo.wBlockAlign = 25;
  // 50 bytes are exactly two frames of 25, so the size gives no reason to refuse and the error
  // must come from the coding type.
  EXPECT_EQ(d.z->FFDWriteData(FFD_METHOD_INSERT, 50, buffer.data()), FFD_INVALID_FORMATTAG);
  d.z->m_ffdSampinfo.wCodingType = 0x20;
  d.z->m_ffdSampinfo.wBlockAlign = 42;
  // Coding type and size are valid again, 84 bytes being two slots of 42, which leaves the null
  // buffer as the cause.
  EXPECT_EQ(d.z->FFDWriteData(FFD_METHOD_INSERT, 84, nullptr), FFD_INVALID_PARAMETER);
  EXPECT_EQ(fixture::read_file(d.path()).size(), 3u * 512);
}

}  // namespace
