// The trace of a scripted session, line for line: every log line that a host
// session writes (create, write, insert, seek, read in several sizes, delete,
// undo, store and restore the file status, overwrite, Save As, the close's
// rebuild, a read-only reopen, refusals, a password-protected dictation) is
// compared with the lines recorded in log_session.expected, once through the
// test capture and once through a configuration file that turns tracing on,
// for every module and for the driver's module alone. Pointers, handles,
// UUIDs, the temporary folder, dates and times and the free disk space are
// masked; source line numbers are left out, so that moving code does not
// count as a change of the trace.
//
// A change that means to change the trace rewrites the expected lines with
// ZUNDSS_UPDATE_LOG_SESSION=1 (then review the difference).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "host_api.h"
#include "read_support.h"

namespace {

using fixture::Bytes;

// The host slots of `count` frames of id 0, numbered from `first`.
Bytes slots(uint32_t count, uint32_t first) { return fixture::host_slots(fixture::make_frames(0, count, first)); }

FFD_ERROR write(FFD_HANDLE h, uint32_t method, uint32_t count, uint32_t first) {
  Bytes buffer = slots(count, first);
  return host::on(h).write_data(method, static_cast<uint32_t>(buffer.size()), buffer.data());
}

FFD_ERROR seek(FFD_HANDLE h, uint32_t frames) {
  uint32_t real = 0;
  return readtest::seek(h, frames * 42, &real);
}

// Reads the rest of the sound in reads of `chunk` bytes; the first failure or 0.
FFD_ERROR read_rest(FFD_HANDLE h, uint32_t chunk) {
  for (;;) {
    Bytes out;
    uint32_t got = 0;
    const FFD_ERROR error = readtest::read_once(h, chunk, out, &got);
    if (error != FFD_NOERROR || got == 0) return error;
  }
}

// The session. It runs without test assertions (it also runs in a child
// process); what each call answered becomes part of what is compared.
std::string run_session(const std::string& dir) {
  std::ostringstream answers;
  auto note = [&](const char* what, uint32_t value) { answers << what << "=" << value << "\n"; };
  const std::string path = dir + "/session.dss";
  const std::string copy = dir + "/copy.dss";
  const std::string locked = dir + "/locked.dss";

  FFD_ERROR error = 99;
  FFD_HANDLE h = host::create_new(path, &error);
  note("create", error);
  if (h == 0) return answers.str();
  note("write", write(h, FFD_METHOD_INSERT, 30, 0));
  note("seek", seek(h, 5));
  note("insert", write(h, FFD_METHOD_INSERT, 10, 30));
  note("seek", seek(h, 20));
  note("delete", host::on(h).delete_data(6 * 42));
  note("undo", host::on(h).undo_last());
  note("delete", host::on(h).delete_data(3 * 42));
  note("store", host::on(h).store_actual_file_status());
  FFD_AUDIO_INFO info{};
  note("audio info", host::on(h).get_audio_info(&info, sizeof info));
  uint32_t value = 0;
  note("length", host::on(h).get_sound_data_length(&value));
  note("file size", host::on(h).get_dictation_file_size(&value));
  note("seek", seek(h, 0));
  note("read 7 slots", read_rest(h, 7 * 42));
  note("seek", seek(h, 11));
  note("read 1 slot", read_rest(h, 42));
  note("restore", host::on(h).restore_file_status());
  note("seek", seek(h, 2));
  note("overwrite", write(h, FFD_METHOD_OVERWRITE, 4, 40));
  note("seek", seek(h, 0));
  note("read 64 KiB", read_rest(h, 65536));
  FFD_READ_INFO* handle = nullptr;
  note("size of data", readtest::get_size_of_data(h, 42, &handle));
  char buffer[42];
  if (handle != nullptr) note("read beyond buffer", readtest::read_data(h, handle, 1, buffer));
  note("read without handle", readtest::read_data(h, nullptr, sizeof buffer, buffer));
  note("save as", host::on(h).save_as(copy.c_str()));
  note("close", host::close(h));
  note("close again", host::close(h));

  h = host::open_existing(path, &error, FFD_ACCESS_READONLY);
  note("reopen", error);
  if (h != 0) {
    note("read 64 KiB", read_rest(h, 65536));
    note("seek", seek(h, 9));
    note("read 100 ms", read_rest(h, 4 * 42));
    note("close", host::close(h));
  }
  h = host::open_existing(copy, &error);
  note("open copy", error);
  if (h != 0) {
    note("seek", seek(h, 3));
    note("delete", host::on(h).delete_data(2 * 42));
    note("close", host::close(h));
  }
  h = host::open_existing(dir + "/missing.dss", &error);
  note("open missing", error);

  h = host::create_new(locked, &error);
  note("create locked", error);
  if (h != 0) {
    note("password", host::on(h).set_dss_password("Walrus-Teapot-3", 1));
    note("write", write(h, FFD_METHOD_INSERT, 25, 0));
    note("close", host::close(h));
  }
  h = host::open_existing(locked, &error);
  note("reopen locked", error);
  if (h != 0) {
    note("read refused", read_rest(h, 65536));
    note("password", host::on(h).set_dss_password("Walrus-Teapot-3", 1));
    note("seek", seek(h, 0));
    note("read", read_rest(h, 10 * 42));
    note("close", host::close(h));
  }
  return answers.str();
}

// What varies from run to run, masked.
std::string mask(std::string text, const std::string& dir) {
  for (size_t at; !dir.empty() && (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
  static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  static const std::regex pointer("0x[0-9a-fA-F]+");
  text = std::regex_replace(text, uuid, "<uuid>");
  return std::regex_replace(text, pointer, "<ptr>");
}

// Values that follow the clock or the disk rather than the session.
bool varies(const std::string& name) {
  static const char* const kNames[] = {"*pdwFreeBytes_p", "dwFreeBytes", "tmNow", "szDate", "szTime"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

// One line in the shape the log file gives it, without time and line number.
// The handle value of a lookup failure, the name of the snapshot (random)
// and the system folder are masked on the whole line.
std::string line_of(const std::string& module, const std::string& file, const std::string& kind,
                    const std::string& body) {
  static const std::regex lookup(R"(error \d+:  not found in SoundfileList)");
  static const std::regex snapshot(R"([0-9a-f]+\.csf)");
  static const std::regex config(R"(^init .*XZUNFBASE\.INI$)");
  std::string masked = std::regex_replace(body, lookup, "error <handle>:  not found in SoundfileList");
  masked = std::regex_replace(masked, snapshot, "<n>.csf");
  if (kind == "init") masked = std::regex_replace("init " + masked, config, "<sysdir>/XZUNFBASE.INI");
  return module + " " + file + " " + kind + " " + masked;
}

std::string base_name(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string body_of(const xzunlog_record& r, const std::string& dir) {
  const std::string kind = r.kind;
  const std::string name = r.name != nullptr ? r.name : "";
  std::string text = mask(r.text != nullptr ? r.text : "", dir);
  if (kind == "param" || kind == "value") {
    if (varies(name)) text = "<varies>";
    return name + " = " + text;
  }
  if (kind == "error") return "error " + std::to_string(r.code) + ": " + text;
  return text;
}

std::vector<std::string> captured_lines(const host::LogCapture& log, const std::string& dir) {
  std::vector<std::string> out;
  for (const xzunlog_record& r : log.records()) {
    out.push_back(line_of(r.module, base_name(r.file), r.kind, body_of(r, dir)));
  }
  return out;
}

// A log file line: "date time module file:line kind body".
std::vector<std::string> file_lines(const std::string& path, const std::string& dir, size_t skip) {
  std::vector<std::string> out;
  std::ifstream in(path);
  static const std::regex shape(R"(^\S+ \S+ (\S+) (\S+):\d+ (\S+) ?(.*)$)");
  static const std::regex value(R"(^(\S+) = (.*)$)");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (n++ < skip) continue;
    std::smatch m;
    if (!std::regex_match(line, m, shape)) {
      out.push_back("unparsed: " + line);
      continue;
    }
    const std::string kind = m[3];
    std::string body = mask(m[4], dir);
    std::smatch v;
    const std::string raw = m[4];
    if ((kind == "param" || kind == "value") && std::regex_match(raw, v, value) && varies(v[1])) {
      body = std::string(v[1]) + " = <varies>";
    }
    out.push_back(line_of(m[1], m[2], kind, body));
  }
  return out;
}

std::string expected_path() { return std::string(ZUNDSS_TEST_SOURCE_DIR) + "/log_session.expected"; }

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The expected trace: the answers of the session, then its lines.
std::vector<std::string> expected_lines() { return read_lines(expected_path()); }

std::vector<std::string> with_answers(const std::string& answers, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::istringstream in(answers);
  for (std::string line; std::getline(in, line);) out.push_back("answer " + line);
  out.push_back("--");
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

// Compares line by line and reports the first difference with its context.
void expect_same_lines(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  if (i == expected.size() && i == actual.size()) return;
  std::ostringstream where;
  where << "first difference at line " << i + 1 << " of " << expected.size() << " expected, " << actual.size()
        << " actual\n";
  for (size_t k = i >= 3 ? i - 3 : 0; k < i + 3; ++k) {
    where << "  expected: " << (k < expected.size() ? expected[k] : "<none>") << "\n";
    where << "  actual:   " << (k < actual.size() ? actual[k] : "<none>") << "\n";
  }
  ADD_FAILURE() << where.str();
}

TEST(HostLogSession, CapturedLinesAreTheRecordedOnes) {
  host::TemporaryFolder temp;
  host::driver();
  std::vector<std::string> actual;
  {
    host::LogCapture log;
    log.clear();
    const std::string answers = run_session(temp.path());
    actual = with_answers(answers, captured_lines(log, temp.path()));
  }
  if (std::getenv("ZUNDSS_UPDATE_LOG_SESSION") != nullptr) {
    std::ofstream out(expected_path());
    for (const std::string& line : actual) out << line << "\n";
    GTEST_SKIP() << "expected lines rewritten: " << expected_path();
  }
  const std::vector<std::string> expected = expected_lines();
  ASSERT_GT(expected.size(), 1000u) << "no recorded lines at " << expected_path();
  expect_same_lines(expected, actual);
}

struct Configuration {
  const char* name;
  const char* ini;     // the configuration file, before its output line
  const char* module;  // only lines of this module are expected; null: all
};

void PrintTo(const Configuration& c, std::ostream* out) { *out << c.name; }

class HostLogSessionConfigured : public ::testing::TestWithParam<Configuration> {};

// A configuration file turns tracing on; the log file then holds the same
// lines as the capture, for the modules that it turns on.
TEST_P(HostLogSessionConfigured, LogFileHoldsTheRecordedLines) {
  const Configuration& c = GetParam();
  host::TemporaryFolder temp;
  fixture::TempDir config;
  const std::string trace = config.file("trace.log");
  const std::string count = config.file("count");
  {
    std::ofstream ini(config.file("XZUNFBASE.INI"));
    ini << c.ini << "output = " << trace << "\n";
  }
  host::driver();  // loaded before the child starts, as a host has it

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ZUNDSS_SYSTEM_DIR", config.path().c_str(), 1);
    // The first file object reads the configuration; the session starts after it.
    FFD_ERROR error = 0;
    host::open_existing(temp.file("none.dss"), &error, FFD_ACCESS_READONLY);
    {
      std::ifstream in(trace);
      size_t lines = 0;
      for (std::string line; std::getline(in, line);) ++lines;
      std::ofstream(count) << lines << "\n";
    }
    const std::string answers = run_session(temp.path());
    std::ofstream(config.file("answers")) << answers;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  size_t skip = 0;
  std::ifstream(count) >> skip;
  std::stringstream answers;
  answers << std::ifstream(config.file("answers")).rdbuf();
  const std::vector<std::string> actual = with_answers(answers.str(), file_lines(trace, temp.path(), skip));

  std::vector<std::string> expected;
  for (const std::string& line : expected_lines()) {
    if (c.module == nullptr || line.rfind("answer ", 0) == 0 || line == "--" ||
        line.rfind(std::string(c.module) + " ", 0) == 0) {
      expected.push_back(line);
    }
  }
  ASSERT_GT(expected.size(), 100u);
  expect_same_lines(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, HostLogSessionConfigured,
    ::testing::Values(Configuration{"EveryModule", "[XZUNLOG]\nlevel = trace\n", nullptr},
                      Configuration{"DriverModuleOnly", "[XZUNLOG]\nlevel = off\n[libzundss.so]\nlevel = trace\n",
                                    "libzundss.so"}),
    [](const ::testing::TestParamInfo<Configuration>& param_info) { return param_info.param.name; });

}  // namespace

// Tracing of a host that loads the driver with dlopen and ends without
// unloading it: the driver's detach line comes from its finaliser, after
// the static destructors of every library have run.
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
