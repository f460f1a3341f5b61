// The logging library: off unless configured, configuration files, the
// family's formats and the capture.
#include "xzunlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "xzunlog_test.h"

// The replaced operator new takes its memory from malloc and the replaced
// operator delete gives it back with free; GCC's mismatch warning does not see
// that the two are replaced together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// While set, every allocation of the process fails, so that a test can see
// what the library does without memory.
std::atomic<bool> g_allocations_fail{false};

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

std::string temp_path(const char* name) { return std::string("/tmp/xzunlog-") + std::to_string(getpid()) + "-" + name; }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

xzunlog_record last_record() {
  xzunlog_record r{};
  EXPECT_TRUE(xzunlog_test_get(xzunlog_test_count() - 1, &r));
  return r;
}

TEST(Formats, FamilyConventions) {
  xzunlog_test_capture(1);
  const struct {
    const char* format;
    uint32_t value;
    const char* text;
  } cases[] = {{"%lu", 4294967295u, "4294967295"}, {"%ld", 4294967295u, "-1"}, {"%u", 42, "42"}, {"%d", 7, "7"},
               {"%8X", 0xBEEF, "    BEEF"},        {"%lx", 255, "ff"}};
  for (const auto& c : cases) {
    XZUNLOG_trace_value("T", __FILE__, __LINE__, "v", c.format, c.value);
    EXPECT_STREQ(last_record().text, c.text) << c.format;
  }
  XZUNLOG_trace_param("T", __FILE__, __LINE__, "s", "%s", static_cast<const char*>(nullptr));
  EXPECT_STREQ(last_record().text, "(null)");
  XZUNLOG_trace_param("T", __FILE__, __LINE__, "two", "%s and %lu", "a", 5u);
  EXPECT_STREQ(last_record().text, "a and 5");
  EXPECT_STREQ(last_record().name, "two");
  XZUNLOG_error("T", "dir\\file.cpp", 12, 29, "GetLastError() after ReadFile()");
  const xzunlog_record e = last_record();
  EXPECT_STREQ(e.kind, "error");
  EXPECT_EQ(e.code, 29u);
  EXPECT_EQ(e.line, 12u);
  EXPECT_STREQ(e.text, "GetLastError() after ReadFile()");
  XZUNLOG_warning("T", __FILE__, __LINE__, "", "invalid encryption type");
  EXPECT_STREQ(last_record().kind, "warning");
  xzunlog_test_capture(0);
  EXPECT_EQ(xzunlog_test_count(), 0u);
}

TEST(Configuration, OffUnlessConfiguredThenWritesLines) {
  const std::string log = temp_path("out.log");
  const std::string ini = temp_path("conf.ini");
  std::remove(log.c_str());
  XZUNLOG_init_module("QUIET", __FILE__, __LINE__, nullptr);
  XZUNLOG_info("QUIET", __FILE__, __LINE__, "not written anywhere");

  {
    std::ofstream out(ini);
    out << "[LOUD]\nlevel = info\noutput = " << log << "\n";
  }
  // A backslash separator is accepted as well.
  std::string windows_style = ini;
  windows_style[windows_style.rfind('/')] = '\\';
  XZUNLOG_init_module("LOUD", __FILE__, __LINE__, windows_style.c_str());
  EXPECT_EQ(xzunlog_test_registrations("LOUD"), 1u);
  XZUNLOG_trace_entry("LOUD", __FILE__, __LINE__, "-----below the level");
  XZUNLOG_info("LOUD", __FILE__, __LINE__, "an info line");
  XZUNLOG_error("LOUD", __FILE__, __LINE__, 29, "an error line");
  XZUNLOG_info("QUIET", __FILE__, __LINE__, "still quiet");
  const std::string text = slurp(log);
  EXPECT_NE(text.find("LOUD"), std::string::npos);
  EXPECT_NE(text.find("an info line"), std::string::npos);
  EXPECT_NE(text.find("error 29: an error line"), std::string::npos);
  EXPECT_EQ(text.find("below the level"), std::string::npos);
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  std::remove(log.c_str());
  std::remove(ini.c_str());
}

// A log call can neither fail nor change the caller's flow: without memory
// for the line, the line is lost and the call returns as usual.
TEST(Robustness, NoCallThrowsWhenMemoryRunsOut) {
  const std::string ini = temp_path("nomem.ini");
  {
    std::ofstream out(ini);
    out << "[NOMEM]\nlevel = trace\noutput = stderr\n";
  }
  xzunlog_test_capture(1);  // every call now formats and records its line
  const struct {
    const char* name;
    void (*call)(const char* ini);
  } calls[] = {
      {"init_module", [](const char* path) { XZUNLOG_init_module("NOMEM", __FILE__, __LINE__, path); }},
      {"trace_entry", [](const char*) { XZUNLOG_trace_entry("NOMEM", __FILE__, __LINE__, "-----f(void)"); }},
      {"trace_param", [](const char*) { XZUNLOG_trace_param("NOMEM", __FILE__, __LINE__, "p", "%lu", 1u); }},
      {"warning", [](const char*) { XZUNLOG_warning("NOMEM", __FILE__, __LINE__, "", "a warning"); }},
      {"info", [](const char*) { XZUNLOG_info("NOMEM", __FILE__, __LINE__, "an info"); }},
      {"trace_value", [](const char*) { XZUNLOG_trace_value("NOMEM", __FILE__, __LINE__, "v", "%s", "text"); }},
      {"error", [](const char*) { XZUNLOG_error("NOMEM", __FILE__, __LINE__, 29, "an error"); }},
  };
  for (const auto& c : calls) {
    bool threw = false;
    g_allocations_fail = true;
    try {
      c.call(ini.c_str());
    } catch (...) {
      threw = true;
    }
    g_allocations_fail = false;
    EXPECT_FALSE(threw) << c.name;
  }
  // With memory back, lines are recorded again.
  xzunlog_test_clear();
  XZUNLOG_info("NOMEM", __FILE__, __LINE__, "back");
  EXPECT_STREQ(last_record().text, "back");
  xzunlog_test_capture(0);
  std::remove(ini.c_str());
}

// The byte that callers test before a call: per module, at a fixed address,
// set while the module may write lines (a configuration at any level, or the
// capture) and 0 otherwise.
TEST(ModuleFlags, FollowTheConfigurationAndTheCapture) {
  const std::string quiet = "Quiet-" + std::to_string(getpid());
  const std::string loud = "Loud-" + std::to_string(getpid());
  const uint8_t* quiet_on = XZUNLOG_module_flag(quiet.c_str());
  ASSERT_NE(quiet_on, nullptr);
  EXPECT_EQ(XZUNLOG_module_flag(quiet.c_str()), quiet_on) << "one byte per module";
  EXPECT_EQ(*quiet_on, 0) << "off unless configured";

  xzunlog_test_capture(1);
  EXPECT_EQ(*quiet_on, 1) << "the capture takes every line";
  xzunlog_test_capture(0);
  EXPECT_EQ(*quiet_on, 0);

  const std::string ini = temp_path("flags.ini");
  const std::string out = temp_path("flags.log");
  {
    std::ofstream f(ini);
    f << "[XZUNLOG]\nlevel = off\noutput = " << out << "\n[" << loud << "]\nlevel = error\n";
  }
  const uint8_t* loud_on = XZUNLOG_module_flag(loud.c_str());
  EXPECT_EQ(*loud_on, 0) << "before its configuration is read";
  XZUNLOG_init_module(loud.c_str(), __FILE__, __LINE__, ini.c_str());
  EXPECT_EQ(*loud_on, 1) << "on at the error level";
  EXPECT_EQ(*quiet_on, 0) << "the other module stays off";
  const std::string later = "Later-" + std::to_string(getpid());
  EXPECT_EQ(*XZUNLOG_module_flag(later.c_str()), 0) << "a module asked for later is off too";

  // While the byte is set the module's lines at its level are written.
  XZUNLOG_error(loud.c_str(), __FILE__, __LINE__, 29, "written");
  XZUNLOG_error(quiet.c_str(), __FILE__, __LINE__, 29, "not written");
  const std::string text = slurp(out);
  EXPECT_NE(text.find("written"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  std::remove(ini.c_str());
  std::remove(out.c_str());
}

}  // namespace
