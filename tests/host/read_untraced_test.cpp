// While nothing is traced the delivery copies the whole frames of a block in
// one loop and the length scan reads the file in runs; traced, both go frame
// by frame and block by block with their log lines. The read handle and the
// read's checks run without their log lines too. What a host gets must not
// depend on it: for dictations of every id, whole and damaged, each read
// answers the same code and fills the same bytes either way, and every
// handle and buffer that a check refuses is refused with the same code.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using readtest::Bytes;

struct Damage {
  const char* what;
  uint8_t id;
  std::function<void(uint32_t file_block, fixture::Block& working)> hook;
};

// Every read of a dictation: from several positions, in reads of 1, 7 and
// 200 slots, each answer and the bytes of each buffer (prefilled).
std::vector<std::string> reads_of(const std::string& path, uint32_t slot) {
  std::vector<std::string> out;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  out.push_back("open " + std::to_string(error) + " " + std::to_string(h != 0 ? readtest::sound_length(h) : 0));
  if (h == 0) return out;
  const uint32_t slots = readtest::sound_length(h) / slot;
  for (uint32_t chunk : {1u, 7u, 200u}) {
    for (uint32_t start : {0u, 3u, slots / 2, slots > 0 ? slots - 1 : 0}) {
      uint32_t real = 0;
      out.push_back("seek " + std::to_string(readtest::seek(h, start * slot, &real)) + " " + std::to_string(real));
      for (int n = 0; n < 400; ++n) {
        FFD_READ_INFO* info = nullptr;
        error = readtest::get_size_of_data(h, chunk * slot, &info);
        if (error != FFD_NOERROR || info->RealSizeInBytes == 0) break;
        std::string buffer(info->RealSizeInBytes, '\xEE');
        error = readtest::read_data(h, info, info->RealSizeInBytes, &buffer[0]);
        out.push_back(std::to_string(error) + ":" + buffer);
        if (error != FFD_NOERROR) break;
      }
    }
  }
  host::close(h);
  return out;
}

TEST(HostReadUntraced, DeliversWhatTheTracedReadDelivers) {
  const Damage damages[] = {
      {"id 0 whole", 0, nullptr},
      {"id 1 mixed sizes", 1, nullptr},
      {"id 2 whole", 2, nullptr},
      {"id 3 mixed sizes", 3, nullptr},
      {"id 6 whole", 6, nullptr},
      {"frames counted past the block", 0,
       [](uint32_t b, fixture::Block& w) {
         if (b == 2) w[3] = 13;
       }},
      {"id 3 frames counted past the block", 3,
       [](uint32_t b, fixture::Block& w) {
         if (b == 1) w[3] = 200;
       }},
      {"an invalid id inside", 0,
       [](uint32_t b, fixture::Block& w) {
         if (b == 3) w[5] = 5;
       }},
      {"a frame of id 1 grown to 41 bytes", 1,
       [](uint32_t b, fixture::Block& w) {
         if (b == 1) w[6 + 41] |= 0x80;
       }},
      {"a block of the other coding type", 0,
       [](uint32_t b, fixture::Block& w) {
         if (b == 4) w[5] = 2;
       }},
      {"a first-frame offset past the block", 0,
       [](uint32_t b, fixture::Block& w) {
         if (b == 2) {
           w[0] = 0xFF;
           w[1] = 0xF0;
         }
       }},
  };
  fixture::TempDir dir;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fixture::LayoutOptions options;
    options.hook = d.hook;
    options.breaks = {{30, 1}};
    const readtest::Dictation dictation =
        readtest::write_dictation(dir.file("d.dss"), readtest::frames_of(d.id, 120), options);
    std::vector<std::string> traced;
    {
      host::LogCapture log;
      traced = reads_of(dictation.path, dictation.slot_size());
    }
    const std::vector<std::string> untraced = reads_of(dictation.path, dictation.slot_size());
    ASSERT_EQ(untraced.size(), traced.size());
    for (size_t i = 0; i < traced.size(); ++i) {
      EXPECT_TRUE(untraced[i] == traced[i]) << "answer " << i << ": " << traced[i].substr(0, 40);
    }
  }
}

// Read handles for every length at several positions, and reads with the
// handle, the buffer and the password each at fault in turn: every answer,
// the handle's fields, the buffer and the position after each call.
std::vector<std::string> checks_of(const std::string& path, const std::string& protected_path, uint32_t slot) {
  std::vector<std::string> out;
  FFD_ERROR error = 99;
  const FFD_HANDLE h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  out.push_back("open " + std::to_string(error));
  if (h == 0) return out;
  const uint32_t length = readtest::sound_length(h);
  auto fields = [](const FFD_READ_INFO* info) {
    return std::to_string(info->RealSizeInBytes) + "/" + std::to_string(info->ValidSizeInBytes) + "/" +
           std::to_string(info->RealStartPos) + "/" + std::to_string(info->RealEndPos);
  };
  for (uint32_t at : {0u, 7 * slot, length - slot, length}) {
    uint32_t real = 0;
    out.push_back("seek " + std::to_string(readtest::seek(h, at, &real)) + " " + std::to_string(real));
    for (uint32_t wish : {0u, 1u, slot - 1, slot, slot + 1, 4 * slot, 4 * slot + 5, length, length + slot, 0x7FFFFFFFu,
                          0x80000000u, 0xFFFFFFFFu}) {
      FFD_READ_INFO* info = nullptr;
      error = readtest::get_size_of_data(h, wish, &info);
      out.push_back("size " + std::to_string(wish) + " " + std::to_string(error) + " " +
                    (error == FFD_NOERROR ? fields(info) : std::string("-")));
    }
  }
  out.push_back("size, no out pointer " + std::to_string(readtest::get_size_of_data(h, slot, nullptr)));

  // Each fault on a handle of 4 slots made at slot 5 (the position moved back
  // there before each read).
  const struct {
    const char* what;
    int32_t start, end, size;  // added to the handle's fields
    int32_t buffer;            // added to the buffer size given
    bool no_handle, no_buffer;
  } faults[] = {
      {"as made", 0, 0, 0, 0, false, false},
      {"no handle", 0, 0, 0, 0, true, false},
      {"buffer one byte short", 0, 0, 0, -1, false, false},
      {"no buffer", 0, 0, 0, 0, false, true},
      {"size past the buffer", 0, 0, 1, 0, false, false},
      {"start a byte on", 1, 0, 0, 0, false, false},
      {"start a slot back", -static_cast<int32_t>(slot), 0, 0, 0, false, false},
      {"start a slot on", static_cast<int32_t>(slot), 0, 0, 0, false, false},
      {"end a byte on", 0, 1, 0, 0, false, false},
      {"end a slot on", 0, static_cast<int32_t>(slot), 0, 0, false, false},
      {"end two slots on, the buffer too", 0, 2 * static_cast<int32_t>(slot), 0, 2 * static_cast<int32_t>(slot), false,
       false},
      {"end before the start", 0, -5 * static_cast<int32_t>(slot), 0, 0, false, false},
      {"end past the sound", 0, static_cast<int32_t>(length), 0, 0x7FFFFFFF, false, false},
  };
  for (const auto& f : faults) {
    uint32_t real = 0;
    readtest::seek(h, 5 * slot, &real);
    FFD_READ_INFO* info = nullptr;
    error = readtest::get_size_of_data(h, 4 * slot, &info);
    if (error != FFD_NOERROR) {
      out.push_back(std::string(f.what) + " size " + std::to_string(error));
      continue;
    }
    FFD_READ_INFO handle = *info;
    info->RealStartPos += static_cast<uint32_t>(f.start);
    info->RealEndPos += static_cast<uint32_t>(f.end);
    info->RealSizeInBytes += static_cast<uint32_t>(f.size);
    const uint32_t given = static_cast<uint32_t>(static_cast<int64_t>(handle.RealSizeInBytes) + f.buffer);
    std::string buffer(std::min<uint32_t>(given, 1u << 16) + 1, '\xEE');
    error = readtest::read_data(h, f.no_handle ? nullptr : info, given, f.no_buffer ? nullptr : &buffer[0]);
    out.push_back(std::string(f.what) + " " + std::to_string(error) + " " + buffer.substr(0, 6 * slot) + " pos " +
                  std::to_string(readtest::current_pos(h)));
    // What follows the answer: a read from where the position stands.
    Bytes next;
    error = readtest::read_once(h, 2 * slot, next);
    out.push_back(std::string(f.what) + " then " + std::to_string(error) + " " + std::string(next.begin(), next.end()));
  }
  host::close(h);
  // Handles that name no open dictation.
  for (FFD_HANDLE bogus : {FFD_HANDLE{0}, h, h + 8}) {
    FFD_READ_INFO* info = nullptr;
    FFD_READ_INFO stale{42, 42, 0, 42};
    Bytes buffer(42, 0xEE);
    out.push_back("closed handle " + std::to_string(readtest::get_size_of_data(bogus, 42, &info)) + " " +
                  std::to_string(readtest::read_data(bogus, &stale, 42, buffer.data())));
  }

  // A protected dictation without its password: the handle is made, the read refused.
  const FFD_HANDLE p = host::open_existing(protected_path, &error, FFD_ACCESS_READONLY);
  out.push_back("protected open " + std::to_string(error));
  if (p != 0) {
    FFD_READ_INFO* info = nullptr;
    error = readtest::get_size_of_data(p, 4 * slot, &info);
    out.push_back("protected size " + std::to_string(error));
    if (error == FFD_NOERROR) {
      std::string buffer(info->RealSizeInBytes, '\xEE');
      out.push_back("protected read " +
                    std::to_string(readtest::read_data(p, info, info->RealSizeInBytes, &buffer[0])) + " " + buffer);
    }
    host::close(p);
  }
  return out;
}

TEST(HostReadUntraced, ChecksAnswerAsTheTracedChecks) {
  fixture::TempDir dir;
  const std::string protected_path = dir.file("protected.dss");
  {
    FFD_ERROR error = 99;
    const FFD_HANDLE h = host::create_new(protected_path, &error);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(host::on(h).set_dss_password("pw", 0), FFD_NOERROR);
    Bytes slots;
    for (const fixture::Frame& f : fixture::make_frames(0, 30)) {
      const Bytes s = fixture::host_slot(f);
      slots.insert(slots.end(), s.begin(), s.end());
    }
    ASSERT_EQ(host::on(h).write_data(FFD_METHOD_INSERT, static_cast<uint32_t>(slots.size()), slots.data()),
              FFD_NOERROR);
    ASSERT_EQ(host::close(h), FFD_NOERROR);
  }
  for (uint8_t id : {uint8_t{0}, uint8_t{2}, uint8_t{6}}) {
    SCOPED_TRACE("id " + std::to_string(id));
    const readtest::Dictation d = readtest::write_dictation(dir.file("c.dss"), readtest::frames_of(id, 60));
    std::vector<std::string> traced;
    {
      host::LogCapture log;
      traced = checks_of(d.path, protected_path, d.slot_size());
    }
    const std::vector<std::string> untraced = checks_of(d.path, protected_path, d.slot_size());
    ASSERT_EQ(untraced.size(), traced.size());
    for (size_t i = 0; i < traced.size(); ++i) {
      EXPECT_TRUE(untraced[i] == traced[i])
          << "answer " << i << ": traced " << traced[i].substr(0, 60) << ", untraced " << untraced[i].substr(0, 60);
    }
  }
}

// Reads asked from inside the disk-space callback of a write on the same
// dictation are refused, untraced as traced.
std::vector<FFD_ERROR> g_read_answers;
FFD_HANDLE g_reading = 0;

void reading_callback(void*, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  FFD_READ_INFO* info = nullptr;
  FFD_READ_INFO handle{42, 42, 0, 42};
  std::vector<uint8_t> slots(42, 0);
  g_read_answers.push_back(readtest::get_size_of_data(g_reading, 42, &info));
  g_read_answers.push_back(readtest::read_data(g_reading, &handle, 42, slots.data()));
}

TEST(HostReadUntraced, ReadsFromInsideAWriteAreRefused) {
  fixture::TempDir dir;
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    g_read_answers.clear();
    edittest::Editor editor(dir.file(traced ? "t.dss" : "u.dss"), 12000,
                            host::callback_params(0x1234, reinterpret_cast<uintptr_t>(&reading_callback), 7));
    g_reading = editor.handle();
    win32test_set_free_space(4096);
    {
      std::unique_ptr<host::LogCapture> log(traced ? new host::LogCapture : nullptr);
      ASSERT_EQ(editor.write(20), FFD_NOERROR);
    }
    win32test_clear_free_space();
    ASSERT_FALSE(g_read_answers.empty());
    for (FFD_ERROR answer : g_read_answers) EXPECT_EQ(answer, FFD_ERROR_ACCESS_DENIED);
    editor.verify();
  }
}

}  // namespace
