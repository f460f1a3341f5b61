// Tracing of a host that loads the driver with dlopen and ends without
// unloading it: the driver's detach line comes from its finaliser, after
// the static destructors of every library have run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "dss_fixture.h"
#include "host_api.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostLogging, DetachLineIsWrittenWhenTheProcessEnds) {
  fixture::TempDir dir;
  const std::string trace = dir.file("trace.log");
  {
    std::ofstream ini(dir.file("XZUNFBASE.INI"));
    ini << "[XZUNLOG]\nlevel = trace\noutput = " << trace << "\n";
  }
  host::driver();  // loaded before the child starts, as a host has it

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first file object reads the configuration and turns tracing on.
    setenv("ZUNDSS_SYSTEM_DIR", dir.path().c_str(), 1);
    FFD_ERROR error = 0;
    const FFD_HANDLE h = host::open_existing(dir.file("missing.dss"), &error, FFD_ACCESS_READONLY);
    std::exit(h == 0 && error != FFD_NOERROR ? 0 : 2);  // a normal end: exit handlers and finalisers run
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process did not end cleanly: " << status;
  const std::string text = slurp(trace);
  EXPECT_NE(text.find("-----CZundss::CZundss(void)"), std::string::npos);
  EXPECT_NE(text.find("ZUNDSS DllMain DLL_PROCESS_DETACH"), std::string::npos)
      << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

}  // namespace
