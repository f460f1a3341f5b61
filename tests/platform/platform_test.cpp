/*
 * Gives a test its own temporary folder and file helpers that work inside it. SetUp stores the
 * folder's name in dir_, from which the helpers build their paths, so they are of use after it has
 * succeeded. TearDown removes the folder with its contents.
 */
#include "platform_test.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform_test {
namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

void PlatformTest::SetUp() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/platform-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure dir_ stays
  // empty and TearDown removes nothing.
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  dir_ = pattern;
}

void PlatformTest::TearDown() {
  if (!dir_.empty()) {
    // Leave the folder writable so that the clean-up can remove everything.
    chmod(dir_.c_str(), 0700);
    // Contents go before their folder, and links are removed, not followed.
    nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::string PlatformTest::make_file(const std::string& name, const std::string& content) {
  std::ofstream out(path(name), std::ios::binary);
  out << content;
  return path(name);
}

std::string PlatformTest::read_whole(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PlatformTest::exists(const std::string& name) const {
  struct stat st;
  return lstat(path(name).c_str(), &st) == 0;
}

HANDLE PlatformTest::open(const std::string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileA(path(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

}  // namespace platform_test
