// Hosts and folders that do not play by the rules: a short buffer for the
// audio format, a directory file planted far too large or too short, a host
// that closes or edits a dictation from inside the disk-space callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "edit_support.h"
#include "host_api.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;
using fixture::DirEntry;

using fixture::file_size;

// Allocates no blocks: the file reads as zeros after `prefix`.
void write_sparse(const std::string& path, const Bytes& prefix, uint64_t size) {
  fixture::write_file(path, prefix);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

DirEntry over_blocks(uint8_t status, uint32_t start_block, uint32_t end_block, uint8_t end_frame) {
  return fixture::dir_entry(status, start_block, 0, end_block, end_frame);
}

class HostHostile : public ::testing::Test {
 protected:
  // 60 frames of id 0: five data blocks.
  fixture::DataBlocks dictation(const std::string& name = "memo.dss", uint32_t frames = 60) {
    return fixture::write_dictation(dir_.file(name), fixture::ordinary_headers(), 0, frames);
  }
  std::string dss() const { return dir_.file("memo.dss"); }
  std::string dir_file() const { return dir_.file("memo.DIR"); }

  FFD_HANDLE open(const std::string& path, uint32_t access = FFD_ACCESS_READWRITE) {
    return readtest::open_or_fail(path, access);
  }

  fixture::TempDir dir_;
};

TEST_F(HostHostile, AudioInfoIntoTooSmallABufferIsRefusedAndWritesNothing) {
  dictation();
  const FFD_HANDLE h = open(dss(), FFD_ACCESS_READONLY);
  ASSERT_NE(h, 0u);
  struct Case {
    uint32_t size;
    FFD_ERROR expected;
  };
  const Case cases[] = {{0, FFD_BUFFER_OVERFLOW},
                        {5, FFD_BUFFER_OVERFLOW},
                        {sizeof(FFD_AUDIO_INFO) - 1, FFD_BUFFER_OVERFLOW},
                        {sizeof(FFD_AUDIO_INFO), FFD_NOERROR},
                        {64, FFD_NOERROR}};
  for (const Case& c : cases) {
    uint8_t buffer[64];
    std::memset(buffer, 0xA5, sizeof buffer);
    host::LogCapture log;
    EXPECT_EQ(host::on(h).get_audio_info(reinterpret_cast<FFD_AUDIO_INFO*>(buffer), c.size), c.expected) << c.size;
    // Past the record nothing is ever written; a refusal writes nothing at all.
    const size_t untouched_from = c.expected == FFD_NOERROR ? sizeof(FFD_AUDIO_INFO) : 0;
    for (size_t i = untouched_from; i < sizeof buffer; ++i) {
      if (buffer[i] != 0xA5) {
        ADD_FAILURE() << "size " << c.size << ": byte " << i << " written";
        break;
      }
    }
    if (c.expected != FFD_NOERROR) {
      EXPECT_TRUE(log.has_error(FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW ffdBufferSize < sizeof(FFD_AUDIO_INFO)"));
    }
  }
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST_F(HostHostile, ADirFileBeyondTheBoundIsResetWithoutBeingRead) {
  // A list that matches the five blocks of the dictation, at the start of
  // files of several sizes; beyond 1 MiB (or past 32 bits) it is not taken over.
  const Bytes list = fixture::dir_image({over_blocks(fixture::DIR_ENTRY_USED, 0, 4, 7)}, fixture::kDirEntrySize * 2);
  struct Case {
    const char* what;
    uint64_t size;
    bool taken_over;
  };
  const Case cases[] = {
      {"as the format's writers make it", 65536, true},
      {"at the bound", 1u << 20, true},
      {"one byte beyond the bound", (1u << 20) + 1, false},
      {"a planted 1.5 GiB file", 3ull << 29, false},
      {"4 GiB and one record: 19 in the low 32 bits", (1ull << 32) + 19, false},
  };
  for (const Case& c : cases) {
    dictation();
    write_sparse(dir_file(), list, c.size);
    host::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const FFD_HANDLE h = open(dss());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(h, 0u) << c.what;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what << ": the file is not read";
    EXPECT_EQ(log.has("info", "DSS-file matches with directory file."), c.taken_over) << c.what;
    EXPECT_EQ(log.has("info", "Directory file too large for a piece list, created anew"), !c.taken_over) << c.what;
    if (!c.taken_over) {
      EXPECT_TRUE(log.has("info", "Reset dir file")) << c.what;
      EXPECT_EQ(file_size(dir_file()), 0) << c.what << ": made anew, empty until the first flush";
    }
    EXPECT_EQ(readtest::sound_length(h), 60u * 42u) << c.what;
    // An edit flushes the image: a reset one as large as a new one.
    EXPECT_EQ(host::on(h).delete_data(42), FFD_NOERROR) << c.what;
    EXPECT_EQ(file_size(dir_file()), c.taken_over ? static_cast<off_t>(c.size) : 65536) << c.what;
    EXPECT_EQ(host::close(h), FFD_NOERROR) << c.what;
    EXPECT_EQ(file_size(dir_file()), -1) << c.what;
  }
}

TEST_F(HostHostile, AShortDirFileThatDoesNotMatchIsResetToTheSizeOfANewOne) {
  // Files of one to three records that name blocks the dictation does not
  // have: the reset list must take every edit a new list takes.
  for (size_t records : {1u, 2u, 3u}) {
    dictation();
    std::vector<DirEntry> list(records, over_blocks(fixture::DIR_ENTRY_USED, 0, 9, 0));
    fixture::write_file(dir_file(), fixture::dir_image(list, records * fixture::kDirEntrySize));
    host::LogCapture log;
    const FFD_HANDLE h = open(dss());
    ASSERT_NE(h, 0u) << records;
    EXPECT_TRUE(log.has("info", "Reset dir file")) << records;
    EXPECT_EQ(readtest::sound_length(h), 60u * 42u) << records;
    uint32_t real = 0;
    // Deletes and inserts in the middle of the sound split records.
    for (uint32_t at : {5u, 20u, 40u}) {
      ASSERT_EQ(readtest::seek(h, at * 42, &real), FFD_NOERROR);
      EXPECT_EQ(host::on(h).delete_data(2 * 42), FFD_NOERROR) << records << " at " << at;
      std::vector<uint8_t> slots(3 * 42, 0);
      EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, 3 * 42, slots.data()), FFD_NOERROR)
          << records << " at " << at;
    }
    EXPECT_EQ(readtest::sound_length(h), 63u * 42u) << records;
    EXPECT_EQ(file_size(dir_file()), 65536) << records;
    EXPECT_EQ(host::close(h), FFD_NOERROR);
  }
}

// ----------------------------------------------- calls from inside a callback

// What the callback does with the handle it is given, and what it was told.
struct Reentry {
  FFD_HANDLE handle = 0;
  std::vector<FFD_ERROR> refused;  // the calls that could change the dictation
  std::vector<FFD_ERROR> queries;  // the calls that only look
  int calls = 0;
};
Reentry g_reentry;

void reentering_callback(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  Reentry& r = g_reentry;
  ++r.calls;
  const FFD_HANDLE h = r.handle;
  std::vector<uint8_t> slots(42, 0);
  uint32_t u = 0;
  FFD_READ_INFO* info = nullptr;
  FFD_READ_INFO read_handle{42, 42, 0, 42};
  r.refused = {
      host::close(h),
      host::on(h).write_data(FFD_METHOD_INSERT, 42, slots.data()),
      host::on(h).write_data(FFD_METHOD_OVERWRITE, 42, slots.data()),
      host::on(h).delete_data(42),
      host::on(h).undo_last(),
      host::on(h).store_actual_file_status(),
      host::on(h).restore_file_status(),
      host::on(h).audio_seek(0, &u),
      host::on(h).get_size_of_data(42, &info),
      host::on(h).read_data(&read_handle, 42, slots.data()),
      host::on(h).save_as("copy.dss"),
      host::on(h).set_dss_password("secret", 0),
  };
  FFD_AUDIO_INFO audio{};
  char name[64];
  r.queries = {
      host::on(h).get_current_pos(&u),
      host::on(h).get_sound_data_length(&u),
      host::on(h).get_dictation_file_size(&u),
      host::on(h).get_audio_info(&audio, sizeof audio),
      host::on(h).get_file_name(name, sizeof name),
      host::on(h).set_diskspace_warning_time(0),
  };
}

TEST_F(HostHostile, ACallbackCannotCloseOrChangeTheDictationItIsCalledFor) {
  g_reentry = Reentry{};
  // A host that reacts to "out of disk space" by closing the dictation.
  edittest::Editor editor(dir_.file("memo.dss"), 12000,
                          host::callback_params(0x1234, reinterpret_cast<uintptr_t>(&reentering_callback), 7));
  g_reentry.handle = editor.handle();
  win32test_set_free_space(4096);
  host::LogCapture log;
  ASSERT_EQ(editor.write(20), FFD_NOERROR);
  ASSERT_GE(g_reentry.calls, 1);
  for (size_t i = 0; i < g_reentry.refused.size(); ++i) {
    EXPECT_EQ(g_reentry.refused[i], FFD_ERROR_ACCESS_DENIED) << "call " << i;
  }
  for (size_t i = 0; i < g_reentry.queries.size(); ++i) EXPECT_EQ(g_reentry.queries[i], FFD_NOERROR) << "query " << i;
  EXPECT_TRUE(log.has_error(FFD_ERROR_ACCESS_DENIED, "FFD_ERROR_ACCESS_DENIED the dictation is inside an operation"));
  EXPECT_EQ(file_size(dir_.file("copy.dss")), -1);
  win32test_clear_free_space();

  // The write went on as if nothing had been asked, and the handle still works.
  editor.verify();
  EXPECT_EQ(readtest::sound_length(editor.handle()), 20u * 42u);
}

TEST_F(HostHostile, ACallbackMayCloseAnotherDictation) {
  dictation("other.dss");
  g_reentry = Reentry{};
  const FFD_HANDLE other = open(dir_.file("other.dss"));
  ASSERT_NE(other, 0u);
  struct Closer {
    static void callback(void*, uint32_t, uintptr_t dwUser, uintptr_t, uintptr_t) {
      FFD_HANDLE* h = reinterpret_cast<FFD_HANDLE*>(dwUser);
      if (*h != 0) {
        g_reentry.refused.push_back(host::close(*h));
        *h = 0;
      }
    }
  };
  FFD_HANDLE to_close = other;
  edittest::Editor editor(
      dir_.file("memo.dss"), 12000,
      host::callback_params(1, reinterpret_cast<uintptr_t>(&Closer::callback), reinterpret_cast<uintptr_t>(&to_close)));
  win32test_set_free_space(4096);
  ASSERT_EQ(editor.write(5), FFD_NOERROR);
  win32test_clear_free_space();
  ASSERT_EQ(g_reentry.refused.size(), 1u);
  EXPECT_EQ(g_reentry.refused[0], FFD_NOERROR);
  EXPECT_EQ(host::close(other), FFD_INVALID_HANDLE);
  editor.verify();
}

// ------------------------------------ two dictations with one directory file

class HostSiblings : public ::testing::Test {
 protected:
  // Frames numbered from `first`, so that two dictations differ in every
  // frame while their blocks hold the same counts.
  readtest::Dictation dictation(const std::string& name, uint32_t first) {
    return readtest::write_dictation(file(name), fixture::make_frames(0, 60, first));
  }
  static Bytes sound_of(const readtest::Dictation& d) { return fixture::host_slots(d.frames); }
  static Bytes data_blocks_of(const std::string& path) {
    const Bytes file = fixture::read_file(path);
    return Bytes(file.begin() + 3 * fixture::kBlockSize, file.end());
  }

  // A session on memo.dss that deletes the frames of its first two blocks
  // and dies without closing: its flushed list stays in memo.DIR.
  void crash_after_delete(const readtest::Dictation& d) {
    uint32_t frames = 0;
    while (frames < d.layout.size() && d.layout[frames].block < 2) ++frames;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FFD_ERROR error = 99;
      const FFD_HANDLE h = host::open_existing(d.path, &error);
      const FFD_ERROR deleted = host::on(h).delete_data(frames * d.slot_size());
      _exit(h != 0 && error == FFD_NOERROR && deleted == FFD_NOERROR ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(file_size(d.dir_path()), 65536);
    live_frames_ = static_cast<uint32_t>(d.frames.size()) - frames;
  }

  // Each case in a folder of its own.
  void new_folder(int n) {
    folder_ = dir_.file("case" + std::to_string(n));
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  }
  std::string file(const std::string& name) const { return folder_ + "/" + name; }

  fixture::TempDir dir_;
  std::string folder_;
  uint32_t live_frames_ = 0;
};

TEST_F(HostSiblings, ADictationNeverTakesUpTheListOfAnotherOfTheSameName) {
  struct Case {
    const char* what;
    const char* sibling;  // beside memo.dss, or nullptr
    bool sibling_is_dictation;
    const char* opened;  // after memo.dss died with its edits
    bool taken_over;
  };
  const Case cases[] = {
      {"the other dictation must not take it up", "memo.ds2", true, "memo.ds2", false},
      {"nor the crashed one, which cannot tell", "memo.ds2", true, "memo.dss", false},
      {"alone, the crashed dictation takes up its own list", nullptr, false, "memo.dss", true},
      {"a transcript of the same name is no dictation", "memo.txt", false, "memo.dss", true},
      {"a dictation without extension shares memo.DIR too", "memo", true, "memo.dss", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    new_folder(n++);
    const readtest::Dictation memo = dictation("memo.dss", 0);
    crash_after_delete(memo);
    readtest::Dictation other;
    if (c.sibling != nullptr) {
      if (c.sibling_is_dictation) {
        other = dictation(c.sibling, 1000);
      } else {
        fixture::write_file(file(c.sibling), Bytes(600, 'x'));
      }
    }
    const readtest::Dictation& opened = std::string(c.opened) == "memo.dss" ? memo : other;
    const Bytes blocks_before = data_blocks_of(opened.path);

    host::LogCapture log;
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(opened.path, &error);
    ASSERT_NE(h, 0u) << c.what;
    EXPECT_EQ(log.has("info", "DSS-file matches with directory file."), c.taken_over) << c.what;
    EXPECT_EQ(log.has("info", "Another dictation shares the directory file name, dir file not taken over"),
              !c.taken_over)
        << c.what;
    const uint32_t frames = c.taken_over ? live_frames_ : 60;
    ASSERT_EQ(readtest::sound_length(h), frames * opened.slot_size()) << c.what;
    const Bytes sound = readtest::read_bytes(h, frames * opened.slot_size(), 64 * 1024);
    const Bytes all = sound_of(opened);
    EXPECT_TRUE(sound == (c.taken_over ? Bytes(all.end() - sound.size(), all.end()) : all)) << c.what;
    EXPECT_EQ(host::close(h), FFD_NOERROR) << c.what;
    if (!c.taken_over) {
      EXPECT_EQ(data_blocks_of(opened.path), blocks_before) << c.what << ": no frame lost, none rebuilt away";
    }
  }
}

// ------------------------------------------------------ found by fuzzing

// A last block of compression id 3 whose first frame starts at byte 7: its
// 24-byte frames put the start of the 22nd at byte 511, and the size of an
// id 3 frame is read from its second byte, which lies past the block.
TEST_F(HostHostile, AFrameStartingAtTheLastByteOfTheLastBlockIsMeasuredInsideIt) {
  fixture::Block block{};
  const uint16_t head = (7 << 7) | 0x0F;
  block[0] = static_cast<uint8_t>(head >> 8);
  block[1] = static_cast<uint8_t>(head & 0xFF);
  block[2] = 0xFF;
  block[3] = 22;
  block[4] = 0xFF;
  block[5] = 3;
  fixture::swap_pairs(block);
  fixture::Header2 h2;
  h2.byCompressionId = 3;
  const Bytes file = fixture::dss_file(fixture::ordinary_headers({}, h2), Bytes(block.begin(), block.end()));
  for (uint32_t access : {FFD_ACCESS_READONLY, FFD_ACCESS_READWRITE}) {
    fixture::write_file(dss(), file);
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::open_existing(dss(), &error, access);
    EXPECT_EQ(error, FFD_NOERROR) << access;
    if (h != 0) {
      uint32_t length = 0;
      EXPECT_EQ(host::on(h).get_sound_data_length(&length), FFD_NOERROR);
      // The 22nd frame's rest is beyond the end of the file: no sound.
      EXPECT_EQ(length, 21 * fixture::slot_size(3)) << access;
      EXPECT_EQ(host::close(h), FFD_NOERROR);
    }
  }
}

}  // namespace
