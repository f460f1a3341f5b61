// The face of the driver where a host meets it and a wrong line would still
// pass the other tests: which function each slot of the table reaches, the
// path and name queries of an open dictation, the log module every line is
// written under, the configuration file's sections, and the bound of the
// configuration path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

template <typename F>
F slot(int index) {
  return host::driver().slot<F>(index);
}

// The driver's log module: the file name the library was loaded under.
std::string driver_module() {
  const std::string path = ZUNDSS_LIBRARY_PATH;
  return path.substr(path.rfind('/') + 1);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first entry line written since the capture was cleared.
std::string first_entry(const host::LogCapture& log) {
  for (const auto& r : log.records()) {
    if (std::string(r.kind) == "entry") return r.text;
  }
  return "";
}

// ------------------------------------------------------- the table's slots

TEST(UncaughtTable, EachSlotReachesTheEntryFunctionOfItsRow) {
  // A handle that was never issued: every entry function still writes its
  // own entry line first, and nothing else is touched.
  const FFD_HANDLE h = 0x5A5A;
  uint32_t u = 0;
  char text[16] = {0};
  uint8_t record[64] = {0};
  FFD_READ_INFO* read_handle = nullptr;
  FFD_BOOL b = 0;
  const struct {
    int slot;
    const char* entry;
    std::function<void()> call;
  } rows[] = {
      {0, "-----FFDGetCurrentPos(..)", [&] { slot<PFN_FFDGetCurrentPos>(0)(h, &u); }},
      {1, "-----FFDGetDictationFileSize(..)", [&] { slot<PFN_FFDGetDictationFileSize>(1)(h, &u); }},
      {2, "-----FFDGetGranularitySize(..)",
       [&] { slot<PFN_FFDGetGranularitySize>(2)(h, reinterpret_cast<LPGRANULARITY_INFO>(record)); }},
      {3, "-----FFDGetAudioInfo(...)",
       [&] { slot<PFN_FFDGetAudioInfo>(3)(h, reinterpret_cast<FFD_AUDIO_INFO*>(record), 26); }},
      {4, "-----FFDGetSizeOfData(..)", [&] { slot<PFN_FFDGetSizeOfData>(4)(h, 42, &read_handle); }},
      {5, "-----FFDGetFileName(...)", [&] { slot<PFN_FFDGetFileName>(5)(h, text, sizeof text); }},
      {6, "-----FFDGetFilePath(...)", [&] { slot<PFN_FFDGetFilePath>(6)(h, text, sizeof text); }},
      {7, "-----FFDGetSoundDataLength(..)", [&] { slot<PFN_FFDGetSoundDataLength>(7)(h, &u); }},
      {8, "-----FFDSetDiskspaceWarningTime(..)", [&] { slot<PFN_FFDSetDiskspaceWarningTime>(8)(h, 1); }},
      {9, "-----FFDSetCallbackAddress(..)", [&] { slot<PFN_FFDSetCallbackAddress>(9)(h, 1); }},
      {10, "-----FFDAudioSeek(...)", [&] { slot<PFN_FFDAudioSeek>(10)(h, 0, &u); }},
      {11, "-----FFDSaveAs(..)", [&] { slot<PFN_FFDSaveAs>(11)(h, "x.dss"); }},
      {12, "-----FFDClose(.)", [&] { slot<PFN_FFDClose>(12)(h); }},
      {13, "-----FFDCreateFile(...)",
       [&] {
         FFD_ERROR error = 0;
         FFD_OPEN_INFO_EX ex{0};
         slot<PFN_FFDCreateFile>(13)("/nonexistent-folder/x.dss", FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, nullptr,
                                     host::callback_params(), &error, &ex);
       }},
      {14, "-----FFDReadData(...)",
       [&] { slot<PFN_FFDReadData>(14)(h, reinterpret_cast<FFD_READ_INFO*>(record), 16, text); }},
      {15, "-----FFDWriteData(...)", [&] { slot<PFN_FFDWriteData>(15)(h, FFD_METHOD_INSERT, 16, text); }},
      {16, "-----FFDDeleteData(..)", [&] { slot<PFN_FFDDeleteData>(16)(h, 42); }},
      {17, "-----FFDUndoLast(.)", [&] { slot<PFN_FFDUndoLast>(17)(h); }},
      {18, "-----FFDStoreActualFileStatus(.)", [&] { slot<PFN_FFDStoreActualFileStatus>(18)(h); }},
      {19, "-----FFDRestoreFileStatus(.)", [&] { slot<PFN_FFDRestoreFileStatus>(19)(h); }},
      {22, "-----FFDSetDSSPassword(..)", [&] { slot<PFN_FFDSetDSSPassword>(22)(h, "pw", 0); }},
      {23, "-----FFDGetDSSEncrypted(..)", [&] { slot<PFN_FFDGetDSSEncrypted>(23)(h, &b); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    ASSERT_NE(host::driver().table[row.slot], 0u);
    host::LogCapture log;
    row.call();
    EXPECT_EQ(first_entry(log), row.entry) << "slot " << row.slot;
  }
}

TEST(UncaughtTable, SlotsOfOneShapeAnswerTheirOwnOperation) {
  // Slots whose functions share a signature would swap unnoticed by a
  // crash: each answers what only its own operation knows.
  fixture::TempDir dir;
  const readtest::Dictation d = readtest::write_dictation(dir.file("memo.dss"), readtest::frames_of(0, 50));
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(d.path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  uint32_t real = 0;
  ASSERT_EQ(readtest::seek(h, 7 * 42, &real), FFD_NOERROR);

  uint32_t value = 0;
  ASSERT_EQ(host::on(h).get_current_pos(&value), FFD_NOERROR);
  EXPECT_EQ(value, 7u * 42u) << "the position";
  ASSERT_EQ(host::on(h).get_dictation_file_size(&value), FFD_NOERROR);
  EXPECT_EQ(value, fixture::read_file(d.path).size()) << "the file's size";
  ASSERT_EQ(host::on(h).get_sound_data_length(&value), FFD_NOERROR);
  EXPECT_EQ(value, 50u * 42u) << "the sound's length";

  char text[300];
  ASSERT_EQ(host::on(h).get_file_name(text, sizeof text), FFD_NOERROR);
  EXPECT_STREQ(text, "memo.dss");
  ASSERT_EQ(host::on(h).get_file_path(text, sizeof text), FFD_NOERROR);
  EXPECT_EQ(std::string(text), dir.path() + "/");

  // Nothing deleted, nothing stored: two different refusals, then a store.
  EXPECT_EQ(host::on(h).undo_last(), FFD_NOTHING_TO_UNDO);
  EXPECT_EQ(host::on(h).restore_file_status(), FFD_NO_STORED_FILE_STATUS);
  EXPECT_EQ(host::on(h).store_actual_file_status(), FFD_NOERROR);
  EXPECT_EQ(host::on(h).restore_file_status(), FFD_NOERROR);

  FFD_BOOL encrypted = 7;
  EXPECT_EQ(host::on(h).get_dss_encrypted(&encrypted), FFD_NOERROR);
  EXPECT_EQ(encrypted, 0);
  FFD_AUDIO_INFO audio{};
  ASSERT_EQ(host::on(h).get_audio_info(&audio, sizeof audio), FFD_NOERROR);
  EXPECT_EQ(audio.wBlockAlign, 42u);
  EXPECT_EQ(host::on(h).get_granularity_size(nullptr), FFD_NOT_SUPPORTED);

  // The two setters: the warning margin and the callback decide the message.
  struct Received {
    uint32_t msg = 0;
    uintptr_t dw1 = 0;
  };
  static Received received;
  received = Received{};
  const PFN_FFDHostCallback callback = [](void*, uint32_t msg, uintptr_t, uintptr_t dw1, uintptr_t) {
    received.msg = msg;
    received.dw1 = dw1;
  };
  ASSERT_EQ(host::on(h).set_callback_address(reinterpret_cast<uintptr_t>(callback)), FFD_NOERROR);
  ASSERT_EQ(host::on(h).set_diskspace_warning_time(4321), FFD_NOERROR);
  win32test_set_free_space(1000);  // far too little: out of space, with the margin as dw1
  const Bytes slots = fixture::host_slot(fixture::make_frame(0, 999));
  ASSERT_EQ(readtest::seek(h, 50 * 42, &real), FFD_NOERROR);
  EXPECT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, 42, const_cast<uint8_t*>(slots.data())), FFD_NOERROR);
  win32test_reset();
  EXPECT_EQ(received.msg, static_cast<uint32_t>(FIDM_OUT_OF_DISKSPACE));
  EXPECT_EQ(received.dw1, 4321u);
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

// ------------------------------------------------- name and path queries

// Opens `name` (as the host spells it, from the current folder) and answers
// the name and the path that the driver reports.
void name_and_path(const std::string& name, std::string* file_name, std::string* file_path) {
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(name, &error, FFD_ACCESS_READONLY);
  ASSERT_EQ(error, FFD_NOERROR) << name;
  char buffer[300];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(host::on(h).get_file_name(buffer, sizeof buffer), FFD_NOERROR);
  *file_name = buffer;
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(host::on(h).get_file_path(buffer, sizeof buffer), FFD_NOERROR);
  *file_path = buffer;
  // An exact fit has no room for the NUL; one byte more takes it.
  const uint32_t length = static_cast<uint32_t>(file_path->size());
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(host::on(h).get_file_path(buffer, length), FFD_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(host::on(h).get_file_path(buffer, length + 1), FFD_NOERROR);
  EXPECT_EQ(buffer[length], '\0');
  EXPECT_EQ(buffer[length + 1], '#');
  EXPECT_EQ(host::close(h), FFD_NOERROR);
}

TEST(UncaughtQueries, PathAndNameOfAnOpenDictation) {
  fixture::TempDir dir;
  readtest::write_dictation(dir.file("Memo.1.dss"), readtest::frames_of(0, 10));
  // "C:Memo.1.dss" is a plain name here, but the driver reads a drive in it.
  readtest::write_dictation(dir.file("C:Memo.1.dss"), readtest::frames_of(0, 10));
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const struct {
    std::string opened_as;
    std::string path;  // what FFDGetFilePath answers
  } rows[] = {
      {dir.path() + "/Memo.1.dss", dir.path() + "/"},
      {dir.path() + "\\Memo.1.dss", dir.path() + "\\"},
      {"./Memo.1.dss", "./"},
      {"Memo.1.dss", ""},      // a bare name: no folder of its own
      {"C:Memo.1.dss", "C:"},  // a drive without a folder
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.opened_as);
    std::string name, path;
    name_and_path(row.opened_as, &name, &path);
    EXPECT_EQ(name, "Memo.1.dss");
    EXPECT_EQ(path, row.path);
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// ------------------------------------------------------------ log modules

TEST(UncaughtLogging, EveryLineIsWrittenUnderTheModuleOfItsLayer) {
  // The base class writes under "XZUNFBASE", everything else of the driver
  // under the driver's own module; no line under any other name.
  fixture::TempDir dir;
  const readtest::Dictation d = readtest::write_dictation(dir.file("memo.dss"), readtest::frames_of(0, 30));
  host::LogCapture log;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(d.path, &error);
  ASSERT_EQ(error, FFD_NOERROR);
  char text[300];
  ASSERT_EQ(host::on(h).get_file_path(text, sizeof text), FFD_NOERROR);
  ASSERT_EQ(host::on(h).save_as("copy.dss"), FFD_NOERROR);  // the base's probe and mapping
  Bytes sound;
  ASSERT_EQ(readtest::read_once(h, 5 * 42, sound), FFD_NOERROR);
  ASSERT_EQ(host::close(h), FFD_NOERROR);

  const std::string driver = driver_module();
  size_t base_lines = 0, driver_lines = 0;
  for (const auto& r : log.records()) {
    const std::string file = r.file != nullptr ? r.file : "";
    const bool from_base = file.find("zunfbase") != std::string::npos;
    const std::string expected = from_base ? "XZUNFBASE" : driver;
    EXPECT_EQ(std::string(r.module), expected) << r.kind << " line at " << file << ":" << r.line << ": " << r.text;
    (from_base ? base_lines : driver_lines) += 1;
  }
  EXPECT_GT(base_lines, 0u);
  EXPECT_GT(driver_lines, 0u);
  EXPECT_TRUE(log.has("entry", "-----FFDBaseClass::FFDGetFilePath(..)"));
  EXPECT_TRUE(log.has("entry", "-----ZUNFBASE_test_create_file(...)"));
  EXPECT_TRUE(log.has("info", "NO_ERROR - > FFD_NOERROR"));
}

// Runs `body` in a child process (so that a configuration it reads stays
// there) and expects it to end with 0.
void in_child(const std::function<int()>& body) {
  host::driver();  // loaded before the fork, as a host has it
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(body());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(UncaughtLogging, ASectionNamedAfterTheDriverTurnsOnItsLinesOnly) {
  fixture::TempDir dir;
  const std::string trace = dir.file("trace.log");
  {
    std::ofstream ini(dir.file("XZUNFBASE.INI"));
    ini << "[" << driver_module() << "]\nlevel = trace\noutput = " << trace << "\n";
  }
  in_child([&] {
    setenv("ZUNDSS_SYSTEM_DIR", dir.path().c_str(), 1);
    // The first object reads the file; the lines after it follow it.
    for (int i = 0; i < 2; ++i) {
      FFD_ERROR error = 0;
      if (host::open_existing(dir.file("missing.dss"), &error, FFD_ACCESS_READONLY) != 0) return 2;
    }
    return 0;
  });
  const std::string text = slurp(trace);
  const std::string driver_tag = " " + driver_module() + " ";
  EXPECT_NE(text.find(driver_tag), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("-----CZundss::CZundss(void)"), std::string::npos);
  EXPECT_NE(text.find("-----FFDCreateFile(...)"), std::string::npos);
  EXPECT_EQ(text.find(" XZUNFBASE "), std::string::npos) << "the base module has no section";
  EXPECT_EQ(text.find("-----FFDBaseClass::FFDBaseClass()"), std::string::npos);
}

TEST(UncaughtLogging, TheConfigurationPathHoldsAtMost259Characters) {
  // The system directory, "\" and "XZUNFBASE.INI" (14 characters) in a
  // buffer of 260: a directory of 245 characters fits, 246 does not. The
  // suite also runs under AddressSanitizer, which sees a write past it.
  const char* old = std::getenv("ZUNDSS_SYSTEM_DIR");
  const std::string saved = old != nullptr ? old : "";
  const struct {
    size_t length;
    bool fits;
  } rows[] = {{244, true}, {245, true}, {246, false}, {247, false}, {259, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    const std::string system_dir = "/" + std::string(row.length - 1, 's');
    setenv("ZUNDSS_SYSTEM_DIR", system_dir.c_str(), 1);
    host::LogCapture log;
    FFD_ERROR error = 0;
    EXPECT_EQ(host::open_existing("/nonexistent-folder/x.dss", &error, FFD_ACCESS_READONLY), 0u);
    std::vector<std::string> paths;
    for (const auto& r : log.records()) {
      if (std::string(r.kind) == "init" && std::string(r.module) == "XZUNFBASE") paths.push_back(r.text);
    }
    ASSERT_EQ(paths.size(), 1u) << "one registration per object";
    EXPECT_EQ(paths[0], row.fits ? system_dir + "/XZUNFBASE.INI" : "");
    if (row.fits) {
      EXPECT_EQ(paths[0].size(), row.length + 14);
    }
  }
  if (old != nullptr) {
    setenv("ZUNDSS_SYSTEM_DIR", saved.c_str(), 1);
  } else {
    unsetenv("ZUNDSS_SYSTEM_DIR");
  }
}

}  // namespace
