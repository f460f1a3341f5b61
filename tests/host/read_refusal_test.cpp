// Reads that cannot deliver what they were asked for: a stale read handle,
// two faults at once, failing file calls while positioning and delivering,
// frames joined from two blocks that do not fit, and blocks that the block
// check refuses. None of them may pass for success or for the end of the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_support.h"
#include "read_support.h"
#include "win32_test.h"

namespace {

using fixture::Bytes;

class HostReadRefusal : public ::testing::Test {
 protected:
  void TearDown() override { win32test_reset(); }
  fixture::TempDir dir_;
};

// Slots [first, last] of a buffer of slots.
Bytes slots(const Bytes& all, uint32_t slot, uint32_t first, uint32_t count) {
  return Bytes(all.begin() + first * slot, all.begin() + (first + count) * slot);
}

// A handle made before a delete no longer fits the sound: refused, nothing
// delivered, the position kept; the next handle reads what is left.
TEST_F(HostReadRefusal, AHandleThatEndsPastTheSoundIsRefused) {
  edittest::Editor editor(dir_.file("stale.dss"));
  const uint32_t slot = editor.slot_size();
  ASSERT_EQ(editor.write(40), FFD_NOERROR);
  ASSERT_EQ(editor.seek(30), FFD_NOERROR);
  FFD_READ_INFO* info = nullptr;
  ASSERT_EQ(readtest::get_size_of_data(editor.handle(), 10 * slot, &info), FFD_NOERROR);
  ASSERT_EQ(info->RealSizeInBytes, 10 * slot);
  ASSERT_EQ(editor.erase(8), FFD_NOERROR);

  host::LogCapture log;
  Bytes buffer(10 * slot, 0xEE);
  EXPECT_EQ(readtest::read_data(editor.handle(), info, 10 * slot, buffer.data()), FFD_INVALID_POSITION);
  EXPECT_TRUE(log.has_error(FFD_INVALID_POSITION, "FFD_INVALID_POSITION RealEndPos beyond the end of the sound"));
  EXPECT_EQ(buffer, Bytes(10 * slot, 0xEE)) << "no slot filled";
  EXPECT_EQ(readtest::current_pos(editor.handle()), 30 * slot);
  EXPECT_EQ(readtest::sound_length(editor.handle()), 32 * slot);

  // Nothing is left in a state that refuses the next operations.
  Bytes rest;
  ASSERT_EQ(readtest::read_once(editor.handle(), 10 * slot, rest), FFD_NOERROR);
  EXPECT_EQ(rest, slots(editor.expected_sound(), slot, 30, 2));
  EXPECT_EQ(readtest::current_pos(editor.handle()), 32 * slot);
  ASSERT_EQ(editor.seek(20), FFD_NOERROR);
  EXPECT_EQ(editor.erase(2), FFD_NOERROR);
  EXPECT_EQ(editor.write(3), FFD_NOERROR);
  editor.verify("after the refused read");
}

}  // namespace
