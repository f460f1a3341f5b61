// Save As through the table: the compacted copy under a new name, the
// dictation left as it is, and the names and disks that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compacted_copy.h"
#include "win32_test.h"

namespace {

using compact::Piece;
using fixture::Bytes;
using fixture::DirEntry;
using readtest::Dictation;

FFD_ERROR save_as(FFD_HANDLE h, const char* name) { return host::on(h).save_as(name); }

Bytes head(const Bytes& file) { return Bytes(file.begin(), file.begin() + compact::kHeaderBytes); }

class HostSaveAs : public ::testing::Test {
 protected:
  std::string dss() const { return dir_.file("memo.dss"); }

  // A dictation whose list, taken over from its directory file, has pieces
  // cut inside blocks, out of file order, and a deleted range.
  FFD_HANDLE open_edited(const fixture::LayoutOptions& options = {}) {
    d_ = readtest::write_dictation(dss(), readtest::frames_of(0, 120), options);
    list_ = compact::entries_for(d_, {{d_.frame(4, 3), d_.frame(6, 4)},
                                      {d_.frame(1, 2), d_.frame(2, 0), compact::kDeleted},
                                      {d_.frame(2, 1), d_.frame(2, 7)},
                                      {0, d_.frame(0, 5)}});
    readtest::write_dir(d_, list_);
    return readtest::open_or_fail(dss(), FFD_ACCESS_READWRITE);
  }

  fixture::TempDir dir_;
  Dictation d_;
  std::vector<DirEntry> list_;
};

TEST_F(HostSaveAs, TheCopyHoldsTheLivePiecesAndTheDictationStaysAsItIs) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes file = fixture::read_file(dss());
  const Bytes dir = fixture::read_file(d_.dir_path());
  const Bytes sound = fixture::expected_host_data(d_.frames, d_.layout, list_);
  const Bytes copy = compact::expected_data_blocks(d_, file, list_);
  const uint32_t at = 5 * d_.slot_size();
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, at, &real), FFD_NOERROR);
  const uint32_t length = readtest::sound_length(h);

  // A bare name goes beside the dictation; any extension will do, and free
  // space equal to the dictation's size is enough.
  win32test_set_free_space(file.size());
  for (const char* name : {"copy.dss", "copy.wav"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(save_as(h, name), FFD_NOERROR);
    const Bytes saved = fixture::read_file(dir_.file(name));
    EXPECT_EQ(head(saved), head(file));
    EXPECT_EQ(compact::tail(saved, compact::kHeaderBytes), copy);
    EXPECT_EQ(readtest::current_pos(h), at);
    EXPECT_EQ(readtest::sound_length(h), length);
  }
  win32test_clear_free_space();
  EXPECT_EQ(fixture::read_file(dss()), file);
  EXPECT_EQ(fixture::read_file(d_.dir_path()), dir);
  EXPECT_EQ(compact::read_sound(dir_.file("copy.dss")), sound) << "the copy is one piece of the live sound";

  Bytes rest;
  ASSERT_EQ(readtest::read_once(h, static_cast<uint32_t>(sound.size()) - at, rest), FFD_NOERROR);
  EXPECT_EQ(rest, Bytes(sound.begin() + at, sound.end())) << "reading goes on where it stood";
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostSaveAs, RefusedTargetsCreateNothing) {
  const FFD_HANDLE h = open_edited();
  ASSERT_NE(h, 0u);
  const Bytes other = {1, 2, 3};
  fixture::write_file(dir_.file("other.dss"), other);
  const Bytes file = fixture::read_file(dss());
  const std::string missing = dir_.file("missing/x.dss");
  const std::string long_extension = "x." + std::string(256, 'e');
  const struct {
    const char* what;
    const char* name;
    uint64_t free_space;  // 0: as the disk says
    FFD_ERROR result;
    const char* text;
  } rows[] = {
      {"no extension", "memo", 0, FFD_INVALID_PATH, "FFD_INVALID_PATH no extension"},
      {"a dot in the folder only", "sub.d/memo", 0, FFD_INVALID_PATH, "FFD_INVALID_PATH no extension"},
      {"an extension of 256 characters", long_extension.c_str(), 0, FFD_INVALID_PATH, "FFD_INVALID_PATH no extension"},
      {"no name at all", nullptr, 0, FFD_INVALID_PATH, nullptr},
      {"an existing file", "other.dss", 0, FFD_FILE_ALREADY_EXISTS, "by test_create_file(...) for Save As file"},
      {"the dictation's own name", "memo.dss", 0, FFD_FILE_ALREADY_EXISTS, "by test_create_file(...) for Save As file"},
      {"a folder that does not exist", missing.c_str(), 0, FFD_INVALID_PATH,
       "by test_create_file(...) for Save As file"},
      {"one byte less than the dictation", "x.dss", file.size() - 1, FFD_ERR_NOT_ENOUGH_DSPACE,
       "FFD_ERR_NOT_ENOUGH_DSPACE for SaveAs()"},
      // The name of a directory file: the next open for writing of a
      // dictation of that base name would take the copy for its list.
      {"the name of a directory file", "copy.DIR", 0, FFD_INVALID_PATH,
       "FFD_INVALID_PATH the name of a directory file"},
      {"the name of a directory file in lower case", "copy.dir", 0, FFD_INVALID_PATH,
       "FFD_INVALID_PATH the name of a directory file"},
  };
  const std::vector<std::string> names = compact::folder(dir_.path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    win32test_reset();
    if (row.free_space != 0) win32test_set_free_space(row.free_space);
    host::LogCapture log;
    EXPECT_EQ(save_as(h, row.name), row.result);
    if (row.text != nullptr) {
      EXPECT_TRUE(log.has_error(row.result, row.text));
    }
    EXPECT_EQ(compact::folder(dir_.path()), names);
  }
  EXPECT_EQ(fixture::read_file(dir_.file("other.dss")), other);
  EXPECT_EQ(fixture::read_file(dss()), file);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// A read-only open has no directory file, so the dictation's own .DIR name
// is free. A copy made under it would be read as the piece list by the next
// open for writing, reset and written over by its first edit, and deleted
// by its close: the copy would be lost although Save As said it was made.
TEST_F(HostSaveAs, NoCopyIsMadeUnderTheDictationsOwnDirectoryFileName) {
  d_ = readtest::write_dictation(dss(), readtest::frames_of(0, 40));
  const Bytes sound = compact::read_sound(dss());
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(dss(), &error, FFD_ACCESS_READONLY);
  ASSERT_NE(h, 0u);
  const std::vector<std::string> names = compact::folder(dir_.path());
  EXPECT_EQ(save_as(h, "memo.DIR"), FFD_INVALID_PATH);
  EXPECT_EQ(compact::folder(dir_.path()), names);
  EXPECT_EQ(host::close(h), FFD_NOERROR);

  // The dictation opens for writing and closes with its sound.
  const FFD_HANDLE w = host::open_existing(dss(), &error);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(error, FFD_NOERROR);
  EXPECT_EQ(host::close(w), FFD_NOERROR);
  EXPECT_EQ(compact::read_sound(dss()), sound);
}

TEST_F(HostSaveAs, AnEncryptedDictationIsCopiedWithoutThePassword) {
  fixture::Header1 h1;
  h1.selfidentifier = "enc";
  h1.EncryptionInfo.fill(0x11);
  h1.EncryptionInfo[0] = 1;  // AES-128
  h1.EncryptionInfo[1] = 0;
  fixture::Header2 h2;
  fixture::LayoutOptions options;
  // Bytes 6 to 501 stand enciphered; 0 to 5 and 502 to 511 are clear.
  options.hook = [](uint32_t, fixture::Block& w) {
    for (size_t i = 6; i < 502; ++i) w[i] ^= static_cast<uint8_t>(0x5A + i);
  };
  const std::vector<fixture::Frame> frames = readtest::frames_of(0, 120);
  const fixture::DataBlocks data = fixture::data_blocks(frames, options);
  fixture::write_file(dss(), fixture::dss_file(fixture::ordinary_headers(h1, h2), data.bytes));
  Dictation d;
  d.path = dss();
  d.frames = frames;
  d.layout = data.frames;
  d.blocks = data.block_count;
  const Bytes file = fixture::read_file(dss());

  // Read-only, the list is the whole file, and so is the copy.
  FFD_ERROR error = 99;
  FFD_HANDLE h = host::open_existing(dss(), &error, FFD_ACCESS_READONLY);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(save_as(h, "whole.dss"), FFD_NOERROR);
  EXPECT_EQ(fixture::read_file(dir_.file("whole.dss")), file);
  EXPECT_EQ(host::close(h), FFD_NOERROR);

  // Cut pieces: only the block headers change.
  const std::vector<DirEntry> list =
      compact::entries_for(d, {{d.frame(3, 2), d.frame(5, 6)}, {d.frame(0, 4), d.frame(0, 9)}});
  readtest::write_dir(d, list);
  h = host::open_existing(dss(), &error);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(save_as(h, "cut.dss"), FFD_NOERROR);
  const Bytes cut = fixture::read_file(dir_.file("cut.dss"));
  EXPECT_EQ(head(cut), head(file));
  EXPECT_EQ(compact::tail(cut, compact::kHeaderBytes), compact::expected_data_blocks(d, file, list));
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostSaveAs, ADictationWithoutSoundIsCopiedAsItsHeaderBlocks) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::create_new(dss(), &error);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(save_as(h, "copy.dss"), FFD_NOERROR);
  EXPECT_EQ(fixture::read_file(dir_.file("copy.dss")), fixture::read_file(dss()));
  EXPECT_EQ(fixture::read_file(dir_.file("copy.dss")).size(), compact::kHeaderBytes);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

}  // namespace
