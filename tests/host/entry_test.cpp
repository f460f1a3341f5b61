// The library's face: its exports, the function table, DllMain and the
// handle registry, all through dlopen as a host has them.
#include <gtest/gtest.h>

#include <cstring>

#include "host_api.h"

using host::driver;

namespace {

// Checks the library without opening a dictation: it compares the table's entries, calls slots
// with handles that were never issued, and calls DllMain directly with chosen reasons.
// call_every_slot hands the registry test one result per call and looks for stray writes itself,
// against this byte pattern. The log is the second witness, so a LogCapture has to be alive before
// the call whose lines are examined. The tests share the one loaded library behind driver().
constexpr uint32_t kCanary = 0xA5A5A5A5u;

TEST(FunctionTable, SlotsTwentyAndTwentyOneAreEmptyTheOthersFilled) {
  const uintptr_t* t = driver().table;
  for (int i = 0; i < FFD_TABLE_SLOTS; ++i) {
    if (i == FFD_SLOT_RESERVED_20 || i == FFD_SLOT_RESERVED_21) {
      EXPECT_EQ(t[i], 0u) << "slot " << i;
    } else {
      EXPECT_NE(t[i], 0u) << "slot " << i;
    }
  }
  // Each entry function stands in one slot only.
  for (int i = 0; i < FFD_TABLE_SLOTS; ++i) {
    for (int j = i + 1; j < FFD_TABLE_SLOTS; ++j) {
      // The two reserved slots both hold 0 and would count as duplicates of each other. A filled
      // slot compared with an empty one differs anyway, so testing t[i] is enough.
      if (t[i] != 0) {
        EXPECT_NE(t[i], t[j]) << i << " " << j;
      }
    }
  }
}

// Calls every handle-taking slot with the handle; answers the results and
// checks that nothing was written through the out-pointers.
std::vector<FFD_ERROR> call_every_slot(FFD_HANDLE h) {
  // The close slot is not among these calls; the registry test calls it by itself after this
  // function has returned.
  std::vector<FFD_ERROR> results;
  // Four calls share u, so the one comparison at the end covers them together.
  uint32_t u = kCanary;
  FFD_BOOL b = static_cast<FFD_BOOL>(kCanary);
  uint8_t record[64];
  std::memset(record, 0xA5, sizeof record);
  char text[16];
  std::memset(text, 0xA5, sizeof text);
  // Points at real memory instead of null, so that null or another pointer stored through
  // read_handle_out shows in the comparison below.
  FFD_READ_INFO* read_handle = reinterpret_cast<FFD_READ_INFO*>(record);
  FFD_READ_INFO** read_handle_out = &read_handle;

  results.push_back(host::on(h).get_current_pos(&u));
  results.push_back(host::on(h).get_dictation_file_size(&u));
  results.push_back(host::on(h).get_granularity_size(reinterpret_cast<LPGRANULARITY_INFO>(record)));
  results.push_back(host::on(h).get_audio_info(reinterpret_cast<FFD_AUDIO_INFO*>(record), sizeof(FFD_AUDIO_INFO)));
  results.push_back(host::on(h).get_size_of_data(100, read_handle_out));
  results.push_back(host::on(h).get_file_name(text, sizeof text));
  results.push_back(host::on(h).get_file_path(text, sizeof text));
  results.push_back(host::on(h).get_sound_data_length(&u));
  results.push_back(host::on(h).set_diskspace_warning_time(10));
  results.push_back(host::on(h).set_callback_address(10));
  results.push_back(host::on(h).audio_seek(10, &u));
  results.push_back(host::on(h).save_as("x.dss"));
  results.push_back(host::on(h).read_data(reinterpret_cast<FFD_READ_INFO*>(record), 16, text));
  results.push_back(host::on(h).write_data(FFD_METHOD_INSERT, 16, text));
  results.push_back(host::on(h).delete_data(10));
  results.push_back(host::on(h).undo_last());
  results.push_back(host::on(h).store_actual_file_status());
  results.push_back(host::on(h).restore_file_status());
  results.push_back(host::on(h).set_dss_password("secret", 0));
  results.push_back(host::on(h).get_dss_encrypted(&b));

  EXPECT_EQ(u, kCanary);
  EXPECT_EQ(static_cast<uint32_t>(b), kCanary);
  EXPECT_EQ(read_handle, reinterpret_cast<FFD_READ_INFO*>(record));
  for (uint8_t byte : record) EXPECT_EQ(byte, 0xA5);
  for (char c : text) EXPECT_EQ(static_cast<uint8_t>(c), 0xA5);
  return results;
}

TEST(Registry, UnknownHandlesAnswerInvalidHandleAndWriteNothing) {
  int never_issued = 0;
  // The handles are zero, a real address that was never given out, and a made-up number.
  for (FFD_HANDLE h :
       {static_cast<FFD_HANDLE>(0), reinterpret_cast<FFD_HANDLE>(&never_issued), static_cast<FFD_HANDLE>(0xDEADBEEF)}) {
    // A new capture for each handle, so that a line found below cannot stem from the handle
    // before.
    host::LogCapture log;
    for (FFD_ERROR r : call_every_slot(h)) EXPECT_EQ(r, FFD_INVALID_HANDLE);
    EXPECT_TRUE(log.has_error(FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE from get_czundss_object()"));
    // The lookup's error line carries the handle value itself as its code.
    EXPECT_TRUE(log.has_error(static_cast<uint32_t>(h), " not found in SoundfileList"));
    EXPECT_EQ(host::close(h), FFD_INVALID_HANDLE);
    EXPECT_TRUE(log.has_error(FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE"));
  }
}

TEST(Registry, PasswordEntryLogsThePointerNeverThePassword) {
  host::LogCapture log;
  const char* password = "TopSecret-4711";
  // Handle 0 is refused, but what counts here is what the call logs on its way, so the result is
  // ignored.
  host::on(0).set_dss_password(password, 0);
  for (const auto& r : log.records()) {
    // Searching for the first part alone also finds a password that was logged cut short.
    EXPECT_EQ(std::strstr(r.text, "TopSecret"), nullptr) << r.kind << " " << r.text;
  }
}

TEST(DllMainEntry, AnswersTrueForEveryReason) {
  host::LogCapture log;
  // Reason 1, the attach, is missing here because it is checked apart below; 7 is no reason that
  // Windows defines.
  struct Case {
    uint32_t reason;
    const char* info;  // the one info line, or nullptr for none
  } cases[] = {{0, "ZUNDSS DllMain DLL_PROCESS_DETACH"}, {2, nullptr}, {3, nullptr}, {7, "ZUNDSS DllMain Who knows?"}};
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(driver().dll_main(driver().library, c.reason, nullptr), 1) << c.reason;
    size_t infos = 0;
    // kind is a C string; the std::string makes this a comparison of text, not of pointers.
    for (const auto& r : log.records()) infos += std::string(r.kind) == "info" ? 1 : 0;
    if (c.info != nullptr) {
      EXPECT_TRUE(log.has("info", c.info)) << c.reason;
      EXPECT_EQ(infos, 1u);
    } else {
      EXPECT_EQ(infos, 0u) << c.reason;
    }
  }
  // A further attach writes no line of its own beyond the registration and
  // leaves the table as it was.
  const uintptr_t slot0 = driver().table[0];
  // Drops the info line of reason 7, which would otherwise fail the last loop.
  log.clear();
  EXPECT_EQ(driver().dll_main(driver().library, 1, nullptr), 1);
  EXPECT_EQ(driver().table[0], slot0);
  for (const auto& r : log.records()) EXPECT_STRNE(r.kind, "info");
}

TEST(Exports, OnlyTheTableAndDllMainAreVisible) {
  for (const char* hidden : {"FFDCreateFile", "FFDClose", "get_czundss_object", "SoundfileList", "ZUNDSS_open_file"}) {
    EXPECT_EQ(dlsym(driver().library, hidden), nullptr) << hidden;
  }
}

}  // namespace
