// While nothing is traced the delivery copies the whole frames of a block in
// one loop and the length scan reads the file in runs; traced, both go frame
// by frame and block by block with their log lines. What a host gets must
// not depend on it: for dictations of every id, whole and damaged, each read
// answers the same code and fills the same bytes either way.
#include <gtest/gtest.h>

#include <functional>

#include "read_support.h"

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

}  // namespace
