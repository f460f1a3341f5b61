// Every test starts with no injected fault and the disk's own free space:
// this listener disarms what a test armed (failures, short writes, actions,
// the crash point, the free-space figure) and zeroes the call counts once the
// test and its fixture are gone, so that no test needs a reset of its own in
// TearDown and a forgotten one cannot leak into the next test.
#include <gtest/gtest.h>

#include "win32_test.h"

namespace {

class ResetInjectedFaults : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    win32test_reset();
    win32test_clear_free_space();
  }
};

// Registered before main() runs; gtest owns the listener from here on.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetInjectedFaults);
  return true;
}();

}  // namespace
