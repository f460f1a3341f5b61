// Creating and opening dictations through the table: what lands on disk,
// the refusals, and one writer per dictation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dss_fixture.h"
#include "host_api.h"
#include "read_support.h"

namespace {

using fixture::file_size;

class HostOpen : public ::testing::Test {
 protected:
  std::string dictation(const std::string& name, uint32_t frames = 50) {
    const std::string path = dir_.file(name);
    fixture::write_dictation(path, fixture::ordinary_headers(), 0, frames);
    return path;
  }
  fixture::TempDir dir_;
};

TEST_F(HostOpen, NewDictationsOnDisk) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint32_t instruction;
    off_t size;
    const char* id;
    uint8_t compression_id;
  } cases[] = {{"a.dss", 12000, 0, 1536, "dss", 0},
               {"A.Ds2", 16000, 0, 1536, "ds2", 6},
               {"c.ds2", 8000, 0, 1536, "ds2", 4},
               {"i.dss", 12000, 1, 512, "dss", 0}};
  for (const Case& c : cases) {
    const std::string path = dir_.file(c.name);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::create_new(path, &error, c.rate, c.instruction);
    ASSERT_NE(h, 0u) << c.name;
    EXPECT_EQ(error, FFD_NOERROR);
    EXPECT_EQ(file_size(path), c.size) << c.name;
    const fixture::Bytes bytes = fixture::read_file(path);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), c.id) << c.name;
    if (c.instruction) {
      EXPECT_EQ(bytes[0], 1);
      EXPECT_EQ(bytes[0x20], 0xFD);
      EXPECT_EQ(bytes[0x21], 0xFF);
    } else {
      EXPECT_EQ(bytes[0], 3);
      EXPECT_EQ(bytes[512 + 0x10], c.compression_id) << c.name;
      for (size_t i = 1024; i < 1536; ++i) ASSERT_EQ(bytes[i], 0xFF) << c.name;
    }
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

TEST_F(HostOpen, RefusedNewFiles) {
  // 16 kHz needs the DS2 name: refused before any header. A create that
  // fails removes the file it made, which would never open.
  FFD_ERROR error = 0;
  EXPECT_EQ(host::create_new(dir_.file("x.dss"), &error, 16000), 0u);
  EXPECT_EQ(error, FFD_INVALID_FORMAT);
  EXPECT_EQ(file_size(dir_.file("x.dss")), -1);
  // Another extension: the headers are written, then the header test
  // refuses; the file goes too.
  EXPECT_EQ(host::create_new(dir_.file("a.wav"), &error, 12000), 0u);
  EXPECT_EQ(error, FFD_INVALID_FORMAT);
  EXPECT_EQ(file_size(dir_.file("a.wav")), -1);
  // Creating over an existing file, or read-only.
  const std::string existing = dictation("old.dss");
  EXPECT_EQ(host::create_new(existing, &error), 0u);
  EXPECT_EQ(error, FFD_FILE_ALREADY_EXISTS);
  FFD_OPEN_INFO info = host::open_info();
  EXPECT_EQ(host::create_file(existing, FFD_ACCESS_READONLY, FFD_CREATE_NEW, &info, &error), 0u);
  EXPECT_EQ(error, FFD_INVALID_PARAMETER);
  EXPECT_EQ(
      host::create_file(existing, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr, &error, 0, host::callback_params(0)),
      0u);
  EXPECT_EQ(error, FFD_INVALID_PARAMETER);
  EXPECT_EQ(host::open_existing(dir_.file("missing.dss"), &error), 0u);
  EXPECT_EQ(error, FFD_FILE_IO_ERROR);
  // No error word: nothing is opened.
  FFD_OPEN_INFO_EX ex{0};
  EXPECT_EQ(
      host::driver().slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(
          existing.c_str(), FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr, host::callback_params(), nullptr, &ex),
      0u);
  // No extended information reads as no instruction.
  const FFD_HANDLE h = host::driver().slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(
      dir_.file("n.dss").c_str(), FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, host::callback_params(), &error,
      nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(file_size(dir_.file("n.dss")), 1536);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostOpen, HandlesAreRegisteredAndClosedOnce) {
  const std::string path = dictation("memo.dss");
  FFD_ERROR error = 99;
  const FFD_HANDLE a = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(error, FFD_NOERROR);
  const FFD_HANDLE b = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  char name[32];
  EXPECT_EQ(host::on(b).get_file_name(name, sizeof name), FFD_NOERROR);
  EXPECT_STREQ(name, "memo.dss");
  EXPECT_EQ(host::close(a), FFD_NOERROR);
  host::LogCapture log;
  EXPECT_EQ(host::close(a), FFD_INVALID_HANDLE);
  EXPECT_TRUE(log.has_error(FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE"));
  EXPECT_EQ(host::on(b).get_file_name(name, sizeof name), FFD_NOERROR);
  EXPECT_EQ(host::close(b), FFD_NOERROR);
}

TEST_F(HostOpen, LicenseeOneDowngradeGivesAHandle) {
  fixture::Header1 lic1;
  lic1.dwLicenseeId = 1;
  fixture::Bytes bytes = fixture::dss_file(fixture::ordinary_headers(lic1), {});
  bytes.push_back(0);
  const std::string path = dir_.file("lic1.dss");
  fixture::write_file(path, bytes);
  FFD_ERROR error = 0;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(error, FFD_ERROR_READ_ONLY);
  // Read-only for the rest of its life: a write is refused.
  uint8_t slot[42] = {};
  EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, sizeof slot, slot), FFD_ERROR_READ_ONLY);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
  EXPECT_EQ(fixture::read_file(path), bytes);
  // Nothing of the open stays beside it: no empty directory file.
  EXPECT_EQ(fixture::file_size(dir_.file("lic1.DIR")), -1);
}

TEST_F(HostOpen, OneWriterPerDictation) {
  const std::string path = dictation("memo.dss");
  FFD_ERROR error = 99;
  const FFD_HANDLE first = host::open_existing(path, &error);
  ASSERT_NE(first, 0u);
  const fixture::Bytes before = fixture::read_file(path);

  // A second writer in this process is refused.
  EXPECT_EQ(host::open_existing(path, &error), 0u);
  EXPECT_EQ(error, FFD_FILE_IO_ERROR);

  // And in another process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FFD_ERROR e = 0;
    const FFD_HANDLE h = host::open_existing(path, &e);
    _exit(h == 0 && e == FFD_FILE_IO_ERROR ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process opened the dictation for writing";

  // Readers may still come; the first writer is untouched.
  const FFD_HANDLE reader = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  EXPECT_NE(reader, 0u);
  EXPECT_EQ(host::close(reader), FFD_NOERROR);
  char name[32];
  EXPECT_EQ(host::on(first).get_file_name(name, sizeof name), FFD_NOERROR);
  EXPECT_EQ(fixture::read_file(path), before);
  EXPECT_EQ(host::close(first), FFD_NOERROR);
}

}  // namespace

namespace {

// A directory file taken over at the open decides the length: the live
// pieces, not the whole file.
TEST_F(HostOpen, LengthOfATakenOverListIsItsLivePieces) {
  const std::string path = dir_.file("memo.dss");
  const fixture::DataBlocks layout = fixture::write_dictation(path, fixture::ordinary_headers(), 0, 100);
  // The frames of blocks 4 to 8, then those of blocks 0 and 1 live, those of
  // blocks 2 and 3 deleted: the records cover the nine blocks once each, so
  // the list matches the file.
  ASSERT_EQ(layout.block_count, 9u);
  const uint32_t f2 = fixture::frame_number(layout.frames, 2, 0);
  const uint32_t f4 = fixture::frame_number(layout.frames, 4, 0);
  const std::vector<fixture::DirEntry> pieces = {
      fixture::dir_entry_for(layout.frames, f4, 99, 24), fixture::dir_entry_for(layout.frames, 0, f2 - 1, 24),
      fixture::dir_entry_for(layout.frames, f2, f4 - 1, 24, fixture::DIR_ENTRY_USED | fixture::DIR_ENTRY_DELETED)};
  const uint32_t live = (100 - f4) + f2;
  fixture::write_file(dir_.file("memo.DIR"), fixture::dir_image(pieces));
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_NE(h, 0u);
  uint32_t length = 0;
  EXPECT_EQ(host::on(h).get_sound_data_length(&length), FFD_NOERROR);
  EXPECT_EQ(length, live * 42);
  // A read of everything gets exactly those slots.
  FFD_READ_INFO* rh = nullptr;
  ASSERT_EQ(host::on(h).get_size_of_data(1000000, &rh), FFD_NOERROR);
  EXPECT_EQ(rh->RealSizeInBytes, live * 42);
  std::vector<uint8_t> buffer(rh->RealSizeInBytes);
  ASSERT_EQ(host::on(h).read_data(rh, rh->RealSizeInBytes, buffer.data()), FFD_NOERROR);
  EXPECT_EQ(buffer, fixture::expected_host_data(fixture::make_frames(0, 100), {{f4, 99}, {0, f2 - 1}}));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

}  // namespace

// What the open takes from a dictation and hands on: the first piece of the
// list, and the encryption fields, seen through the table.
namespace {

using readtest::Bytes;

FFD_ERROR write_insert(FFD_HANDLE h, const Bytes& slots) {
  return host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()),
                                const_cast<uint8_t*>(slots.data()));
}

FFD_ERROR set_password(FFD_HANDLE h, const char* password) { return host::on(h).set_dss_password(password, 0); }

class HostOpenTakeOver : public ::testing::Test {
 protected:
  fixture::TempDir dir_;
};

// Block 1 claims TrueSpeech in a DSS file: the scan stops before it, and the
// first piece ends with the last frame of block 0, all of which a read gets.
TEST_F(HostOpenTakeOver, ScanEndedByAnotherCodingTypeReadsEveryCountedFrame) {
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
TEST_F(HostOpenTakeOver, FirstWriteIntoAFileWithoutFramesGivesOnlyTheWrittenFrames) {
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
TEST_F(HostOpenTakeOver, ListLeftWithAOneFrameFirstPieceIsTakenOverAsItIs) {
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
TEST_F(HostOpenTakeOver, EncryptionFieldsOfAFileThatIsNotEncryptedAcceptNoPassword) {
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
