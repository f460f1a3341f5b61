// Shared fixture of the platform tests: a fresh folder per test and no
// injected faults left over from the test before.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win32.h"
#include "win32_test.h"

namespace platform_test {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path inside the test's folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

  // Writes `content` to a new file and answers its path.
  std::string make_file(const std::string& name, const std::string& content = "");
  std::string read_whole(const std::string& name) const;
  bool exists(const std::string& name) const;

  // CreateFileA on a path of the test's folder.
  HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);

 private:
  std::string dir_;
};

}  // namespace platform_test
