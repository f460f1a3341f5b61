// Writing through the table: the blocks the writer forms, the disk-space
// messages that reach the host's callback, a full disk, a full piece list,
// and the cost of a long dictation written in small pieces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "edit_support.h"
#include "win32_test.h"

namespace {

using edittest::Editor;
using fixture::Bytes;
using fixture::DirEntry;

struct Message {
  void* hDriver;
  uint32_t msg;
  uintptr_t dwUser;
  uintptr_t dw1;
  uintptr_t dw2;
  bool operator==(const Message& o) const {
    return hDriver == o.hDriver && msg == o.msg && dwUser == o.dwUser && dw1 == o.dw1 && dw2 == o.dw2;
  }
};
std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "{" << m.hDriver << ", " << m.msg << ", " << m.dwUser << ", " << m.dw1 << ", " << m.dw2 << "}";
}

std::vector<Message> g_messages;
void host_callback(void* hDriver, uint32_t msg, uintptr_t dwUser, uintptr_t dw1, uintptr_t dw2) {
  g_messages.push_back({hDriver, msg, dwUser, dw1, dw2});
}

constexpr uintptr_t kDriver = 0x1234;
constexpr uintptr_t kUser = 0xCAFE;

FFD_CALLBACK_PARAMS with_callback() {
  return host::callback_params(kDriver, reinterpret_cast<uintptr_t>(&host_callback), kUser);
}

class HostWrite : public ::testing::Test {
 protected:
  void SetUp() override { g_messages.clear(); }
  fixture::TempDir dir_;
};

TEST_F(HostWrite, ThirteenSlotsFillOneBlockAndPartTheLastFrame) {
  Editor editor(dir_.file("memo.dss"));
  ASSERT_EQ(editor.write(13), FFD_NOERROR);
  editor.verify();
  EXPECT_EQ(editor.blocks(), 2u);
  const Bytes file = fixture::read_file(editor.path());
  const fixture::Block b1 = fixture::working_block(file, 4 * fixture::kBlockSize);
  // The 27 bytes of frame 12 that did not fit, then the first frame offset 33.
  EXPECT_EQ(b1[0], (33 << 7) >> 8);
  EXPECT_EQ(b1[1], ((33 << 7) | 0x0F) & 0xFF);
  EXPECT_EQ(b1[3], 0u) << "no frame starts in it";
  DirEntry first;
  first.msEndPos = 288;
  first.EndFrameBlock = 12;
  EXPECT_EQ(editor.dir_entries(), std::vector<DirEntry>{first});
  EXPECT_EQ(readtest::current_pos(editor.handle()), 13u * 42);
  // The next write begins with a block of its own.
  ASSERT_EQ(editor.write(1), FFD_NOERROR);
  EXPECT_EQ(editor.blocks(), 3u);
  editor.verify();
}

TEST_F(HostWrite, BlockFilledToItsLastByteIsWrittenAtOnce) {
  Editor editor(dir_.file("memo.dss"));
  host::LogCapture log;
  // Block 40 of one long write begins with a 14-byte tail and ends with 12
  // frames exactly at byte 511.
  ASSERT_EQ(editor.write(600), FFD_NOERROR);
  EXPECT_TRUE(log.has_error(FFD_NOERROR, "Possible Dataloss workarounded"));
  editor.verify();
}

// While nothing is traced the new blocks of a write go to the file in runs,
// one WriteFile for up to 32 contiguous blocks; traced, every block has its
// own WriteFile. The file holds the same bytes either way.
TEST_F(HostWrite, TheNewBlocksGoToTheFileInRunsOf32Blocks) {
  for (const uint32_t rate : {12000u, 16000u}) {
    for (const uint32_t frames : {1u, 40u, 400u, 600u, 1000u}) {
      for (const bool traced : {false, true}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames" + (traced ? ", traced" : ""));
        fixture::TempDir dir;
        Editor editor(dir.file(rate == 16000 ? "memo.ds2" : "memo.dss"), rate);
        ASSERT_EQ(editor.write(3), FFD_NOERROR);  // the next write does not start the file
        const uint32_t blocks_before = editor.blocks();
        win32test_reset();
        std::unique_ptr<host::LogCapture> log;
        if (traced) log = std::make_unique<host::LogCapture>();
        ASSERT_EQ(editor.write(frames), FFD_NOERROR);
        log.reset();
        const uint32_t blocks = editor.blocks() - blocks_before;
        const uint32_t block_writes = traced ? blocks : (blocks + 31) / 32;
        EXPECT_EQ(win32test_calls("WriteFile"), block_writes + 1) << "the block writes and the flush";
        editor.verify();
      }
    }
  }
}

TEST_F(HostWrite, DiskSpaceMessagesReachTheHostBeforeAndAfterEachWrite) {
  Editor editor(dir_.file("memo.dss"), 12000, with_callback());
  const FFD_HANDLE h = editor.handle();
  constexpr uint32_t kWarning = 3000;
  ASSERT_EQ(host::on(h).set_diskspace_warning_time(kWarning), FFD_NOERROR);
  uint32_t file_size = 0;
  ASSERT_EQ(host::on(h).get_dictation_file_size(&file_size), FFD_NOERROR);
  // Room for a copy of the file and its list, and 10 MiB.
  auto needed = [&](uint32_t bytes) { return 2 * (65536 + file_size + bytes) + 10485760u; };
  void* const driver = reinterpret_cast<void*>(kDriver);
  const Message out{driver, FIDM_OUT_OF_DISKSPACE, kUser, kWarning, 0};
  auto warning = [&](uint32_t rest) { return Message{driver, FIDM_DISKSPACE_WARNING, kUser, rest, 0}; };

  struct Step {
    uint64_t free;
    std::vector<Message> messages;
  };
  const uint32_t b = 42;  // one slot per write
  const std::vector<Step> steps = {
      // Short before and after: every check says so again.
      {needed(b), {out, warning((needed(b) - needed(0)) / 3)}},
      {needed(0), {out, out}},
      // Above the margin: the warning is cleared...
      {needed(b) + 3 * kWarning + 1, {}},
      // ...so that the next shortage warns once, before writing.
      {needed(b) + 30, {warning(10)}},
      {needed(b) + 30, {}},
      // Exactly at the margin after the write: neither warned nor cleared.
      {needed(0) + 3 * kWarning, {}},
      {needed(b) + 30, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    win32test_set_free_space(steps[i].free);
    g_messages.clear();
    // Lack of space never stops a write.
    ASSERT_EQ(editor.write(1), FFD_NOERROR);
    EXPECT_EQ(g_messages, steps[i].messages);
  }
  editor.verify();

  // A write of nothing checks nothing.
  win32test_set_free_space(0);
  g_messages.clear();
  EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, 0, nullptr), FFD_NOERROR);
  EXPECT_TRUE(g_messages.empty());
  // Without a callback address the write goes on, unannounced.
  ASSERT_EQ(host::on(h).set_callback_address(0), FFD_NOERROR);
  host::LogCapture log;
  ASSERT_EQ(editor.write(2), FFD_NOERROR);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_TRUE(log.has_error(0xFFFFFFFFu, "No callback parameter is existing in check_diskspace_send_warning()"));
  editor.verify();
}

// A full disk fails the write with FFD_FILE_IO_ERROR wherever the block
// writes stop; nothing of the failed write stays in the file, and writing
// goes on after.
TEST_F(HostWrite, FullDiskLosesNoEarlierData) {
  for (const unsigned failing_write : {1u, 2u, 3u}) {  // WriteFile call of the failed FFDWriteData
    SCOPED_TRACE(failing_write);
    fixture::TempDir dir;
    Editor editor(dir.file("memo.dss"));
    ASSERT_EQ(editor.write(20), FFD_NOERROR);
    ASSERT_EQ(editor.seek(7), FFD_NOERROR);
    const Bytes dir_before = fixture::read_file(editor.dir_path());
    win32test_fail("WriteFile", failing_write, ERROR_DISK_FULL);
    host::LogCapture log;
    EXPECT_EQ(editor.write(40, FFD_METHOD_INSERT, 0), FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "catched in FFDWriteData()"));
    EXPECT_TRUE(fixture::read_file(editor.dir_path()) == dir_before);
    editor.verify("after the failed write");
    ASSERT_EQ(editor.write(15), FFD_NOERROR);
    editor.verify("after the next write");
  }
}

// A write whose flush fails is not made: the host is told FFD_FILE_IO_ERROR,
// and the list, the length, the position and the file are those of before.
TEST_F(HostWrite, AWriteWhoseFlushFailsIsNotMade) {
  for (const uint32_t method :
       {static_cast<uint32_t>(FFD_METHOD_INSERT), static_cast<uint32_t>(FFD_METHOD_OVERWRITE)}) {
    SCOPED_TRACE(method);
    fixture::TempDir dir;
    Editor editor(dir.file("memo.dss"));
    ASSERT_EQ(editor.write(20), FFD_NOERROR);
    ASSERT_EQ(editor.seek(6), FFD_NOERROR);
    const Bytes dir_before = fixture::read_file(editor.dir_path());
    win32test_fail("WriteFile", 2, ERROR_DISK_FULL);  // the block goes through, the flush does not
    host::LogCapture log;
    ASSERT_EQ(editor.write(5, method, 0), FFD_FILE_IO_ERROR);
    EXPECT_TRUE(log.has_error(FFD_FILE_IO_ERROR, "by flush_dir_file()"));
    EXPECT_TRUE(fixture::read_file(editor.dir_path()) == dir_before);
    editor.verify("after the failed write");
    ASSERT_EQ(editor.write(3, method), FFD_NOERROR);
    editor.verify("after the next write");
  }
}

// A list as long as the image holds: edits that need a further record are
// refused and change nothing; those that need none still work.
TEST_F(HostWrite, FullPieceListRefusesTheEditAndStaysWhole) {
  constexpr uint32_t kRecords = 3449;
  const std::string path = dir_.file("memo.dss");
  // One record per block, each block full with 12 frames.
  fixture::LayoutOptions options;
  for (uint32_t b = 0; b < kRecords; ++b) options.breaks.push_back({12 * b + 11, 0});
  const readtest::Dictation d = readtest::write_dictation(path, readtest::frames_of(0, 12 * kRecords), options);
  ASSERT_EQ(d.blocks, kRecords);
  std::vector<DirEntry> entries;
  for (uint32_t b = 0; b < kRecords; ++b) entries.push_back(fixture::dir_entry_for(d.layout, 12 * b, 12 * b + 11, 24));
  readtest::write_dir(d, entries);
  const Bytes dir_before = fixture::read_file(d.dir_path());
  const Bytes file_before = fixture::read_file(path);

  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  const uint32_t length = 12 * kRecords * 42;
  ASSERT_EQ(readtest::sound_length(h), length);
  uint32_t real = 0;
  Bytes slots(42 * 3, 0);
  auto write = [&](uint32_t method) { return host::on(h).write_data(method, 42 * 3, slots.data()); };
  auto erase = [&](uint32_t frames) { return host::on(h).delete_data(frames * 42); };

  ASSERT_EQ(readtest::seek(h, 42 * 30, &real), FFD_NOERROR);
  EXPECT_EQ(write(FFD_METHOD_INSERT), FFD_ERROR_OUTOFMEMORY);
  EXPECT_EQ(write(FFD_METHOD_OVERWRITE), FFD_ERROR_OUTOFMEMORY);
  EXPECT_EQ(erase(5), FFD_ERROR_OUTOFMEMORY);
  ASSERT_EQ(readtest::seek(h, 42 * 24, &real), FFD_NOERROR);  // on a border, so no split at the start
  EXPECT_EQ(erase(5), FFD_ERROR_OUTOFMEMORY);                 // but one at the end
  EXPECT_TRUE(fixture::read_file(d.dir_path()) == dir_before);
  EXPECT_TRUE(fixture::read_file(path) == file_before) << "no block appended";
  EXPECT_EQ(readtest::sound_length(h), length);
  ASSERT_EQ(readtest::seek(h, 0, &real), FFD_NOERROR);
  EXPECT_TRUE(readtest::read_bytes(h, length, length) == fixture::expected_host_data(d.frames, d.layout, entries));

  // From border to border, and at the end, nothing needs a further record.
  ASSERT_EQ(readtest::seek(h, 42 * 24, &real), FFD_NOERROR);
  EXPECT_EQ(erase(24), FFD_NOERROR);
  EXPECT_EQ(host::on(h).undo_last(), FFD_NOERROR);
  ASSERT_EQ(readtest::seek(h, length, &real), FFD_NOERROR);
  EXPECT_EQ(write(FFD_METHOD_INSERT), FFD_NOERROR);
  EXPECT_EQ(readtest::sound_length(h), length + 42 * 3);
  EXPECT_EQ(fixture::parse_dir_image(fixture::read_file(d.dir_path())).size(), kRecords);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// Ten minutes in 96 ms pieces, as a recorder writes: every write costs the
// same, and the sound reads back whole.
TEST_F(HostWrite, LongDictationInSmallPiecesCostsTheSameForEveryWrite) {
  Editor editor(dir_.file("memo.dss"));
  constexpr uint32_t kWrites = 6250;  // 4 frames of 24 ms each
  // The cost per write is what each write asks of the file: the same few
  // calls, however long the dictation already is. (Times belong to the
  // benchmark: they vary with the machine's load.)
  for (uint32_t i = 0; i < kWrites; ++i) {
    const unsigned reads = win32test_calls("ReadFile");
    const unsigned writes = win32test_calls("WriteFile");
    const unsigned seeks = win32test_calls("SetFilePointer");
    ASSERT_EQ(editor.write(4), FFD_NOERROR) << i;
    // One block and one flush; the block table is never read back.
    ASSERT_EQ(win32test_calls("ReadFile") - reads, 0u) << i;
    ASSERT_EQ(win32test_calls("WriteFile") - writes, 2u) << i;
    ASSERT_EQ(win32test_calls("SetFilePointer") - seeks, 2u) << i;
  }
  EXPECT_EQ(editor.dir_entries().size(), 1u);
  EXPECT_EQ(readtest::sound_length(editor.handle()), kWrites * 4 * 42);
  editor.verify();
}

}  // namespace
