// The creation probe deletes only what it may have created: the file that
// a CREATE_NEW or CREATE_ALWAYS probe makes goes when its handle closes,
// an existing file probed with any other disposition stays.
#include <gtest/gtest.h>

#include <string>

#include "bare_driver.h"
#include "dss_fixture.h"
#include "ffdbase.h"
#include "win32_test.h"

namespace {

using fixture::file_size;

TEST(UncaughtProbe, OnlyANewOrReplacingProbeDeletesWhatItOpens) {
  const struct {
    const char* what;
    DWORD disposition;
    bool existing;
    long size_after;  // -1: no file
  } rows[] = {
      {"CREATE_NEW, a new path", CREATE_NEW, false, -1},
      {"CREATE_ALWAYS, a new path", CREATE_ALWAYS, false, -1},
      {"OPEN_EXISTING, an existing file", OPEN_EXISTING, true, 5},
      {"OPEN_ALWAYS, an existing file", OPEN_ALWAYS, true, 5},
      {"OPEN_ALWAYS, a new path", OPEN_ALWAYS, false, 0},
      {"TRUNCATE_EXISTING, an existing file", TRUNCATE_EXISTING, true, 0},
  };
  fixture::TempDir dir;
  BareDriver probe;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir.file("probe" + std::to_string(n++) + ".dss");
    if (row.existing) fixture::write_file(path, {1, 2, 3, 4, 5});
    DWORD last_error = 77;
    EXPECT_EQ(probe.test_create_file(path.c_str(), &last_error, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     row.disposition, 0),
              FFD_NOERROR);
    EXPECT_EQ(last_error, 0u);
    EXPECT_EQ(file_size(path), row.size_after);
  }
}

}  // namespace
