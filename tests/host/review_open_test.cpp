// What the open takes from a dictation and hands on: the first piece of the
// list, and the encryption fields, seen through the table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dss_fixture.h"
#include "host_api.h"
#include "read_support.h"

namespace {

using readtest::Bytes;

FFD_ERROR write_insert(FFD_HANDLE h, const Bytes& slots) {
  return readtest::slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(
      h, FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()), const_cast<uint8_t*>(slots.data()));
}

FFD_ERROR set_password(FFD_HANDLE h, const char* password) {
  return readtest::slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h, password, 0);
}

class ReviewOpen : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

// Block 1 claims TrueSpeech in a DSS file: the scan stops before it, and the
// first piece ends with the last frame of block 0, all of which a read gets.
TEST_F(ReviewOpen, ScanEndedByAnotherCodingTypeReadsEveryCountedFrame) {
  const std::string path = dir_.file("mixed.dss");
  fixture::LayoutOptions options;
  options.overrides = {{1, 5, 2}};
  const fixture::DataBlocks layout = fixture::write_dictation(path, fixture::ordinary_headers(), 0, 20, options);
  uint32_t counted = 0;
  for (const auto& f : layout.frames) counted += f.block == 0 ? 1 : 0;
  ASSERT_EQ(counted, 13u);
  for (uint32_t access : {FFD_ACCESS_READONLY, FFD_ACCESS_READWRITE}) {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(path, &error, access);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(readtest::sound_length(h), counted * 42);
    EXPECT_EQ(readtest::read_bytes(h, counted * 42, 100000),
              fixture::expected_host_data(fixture::make_frames(0, 20), {{0, counted - 1}}))
        << "access " << access;
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

// A file whose only data block fails the block check has no sound: its first
// write replaces the empty first piece and adds no frame of its own.
TEST_F(ReviewOpen, FirstWriteIntoAFileWithoutFramesGivesOnlyTheWrittenFrames) {
  fixture::Block block{};
  const uint8_t header[6] = {0x03, 0x0F, 0xFF, 14, 0xFF, 0};  // 14 frames: refused
  std::copy(header, header + 6, block.begin());
  fixture::swap_pairs(block);
  const std::string path = dir_.file("none.dss");
  fixture::write_file(path, fixture::dss_file(fixture::ordinary_headers(), fixture::Bytes(block.begin(), block.end())));

  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(readtest::sound_length(h), 0u);
  const Bytes slots = fixture::expected_host_data(fixture::make_frames(0, 5), {{0, 4}});
  ASSERT_EQ(write_insert(h, slots), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), 5u * 42);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_EQ(readtest::read_bytes(h, 5 * 42, 100000), slots);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// A process that inserts behind the first frame and ends without the close
// leaves the list [frame 0][new frames][frames 1 to 99]. The next open takes
// it over as it is: its first piece is one frame, not the whole file.
TEST_F(ReviewOpen, ListLeftWithAOneFrameFirstPieceIsTakenOverAsItIs) {
  const std::string path = dir_.file("memo.dss");
  fixture::write_dictation(path, fixture::ordinary_headers(), 0, 100);
  const std::vector<fixture::Frame> inserted = fixture::make_frames(0, 5, 1000);
  const Bytes inserted_slots = fixture::expected_host_data(inserted, {{0, 4}});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FFD_ERROR error = 0;
    const FFD_HANDLE h = host::open_existing(path, &error);
    uint32_t real = 0;
    const bool ok = h != 0 && readtest::seek(h, 42, &real) == FFD_NOERROR && write_insert(h, inserted_slots) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(error, FFD_NOERROR);
  ASSERT_EQ(readtest::sound_length(h), 105u * 42);
  const Bytes original = fixture::expected_host_data(fixture::make_frames(0, 100), {{0, 0}, {1, 99}});
  Bytes expected(original.begin(), original.begin() + 42);
  expected.insert(expected.end(), inserted_slots.begin(), inserted_slots.end());
  expected.insert(expected.end(), original.begin() + 42, original.end());
  EXPECT_EQ(readtest::read_bytes(h, 105 * 42, 100000), expected);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// The encryption fields count only in an "enc" file: the same fields under
// "dss" accept no password.
TEST_F(ReviewOpen, EncryptionFieldsOfAFileThatIsNotEncryptedAcceptNoPassword) {
  const std::string path = dir_.file("secret.dss");
  FFD_ERROR error = 99;
  FFD_HANDLE h = host::create_new(path, &error);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(set_password(h, "Heron-77"), FFD_NOERROR);
  ASSERT_EQ(write_insert(h, fixture::expected_host_data(fixture::make_frames(0, 20), {{0, 19}})), FFD_NOERROR);
  ASSERT_EQ(host::close(h), FFD_NOERROR);
  fixture::Bytes bytes = fixture::read_file(path);
  ASSERT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "enc");

  for (const char* id : {"enc", "dss"}) {
    std::memcpy(&bytes[1], id, 3);
    fixture::write_file(path, bytes);
    h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
    ASSERT_NE(h, 0u) << id;
    const bool encrypted = std::string(id) == "enc";
    EXPECT_EQ(set_password(h, "Heron-77"), encrypted ? FFD_NOERROR : FFD_ERROR_WRONG_PASSWORD) << id;
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

}  // namespace
