// The seven logging operations, the module registry and the output.
#include "xzunlog.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "capture.h"
#include "config.h"
#include "format.h"

namespace xzunlog {
namespace {

struct State {
  std::mutex mutex;
  std::map<std::string, std::string> modules;  // module -> configuration path ("" for none)
  std::map<std::string, size_t> registrations;
  std::map<std::string, bool> files_read;
  Settings defaults;
  std::map<std::string, Settings> module_settings;
  std::map<std::string, FILE*> outputs;
};

// Created on first use and released by the library's finaliser
// (release_state below), not by a static destructor: at process exit the
// static destructors of every library run before the finalisers, and the
// driver still writes its detach line from its own finaliser, which runs
// before ours. Null once released.
std::once_flag g_state_once;
State* g_state = nullptr;

State* state() {
  std::call_once(g_state_once, [] { g_state = new State; });
  return g_state;
}

// True while any module writes lines or a test captures them: the one check
// every call makes before it does any work.
std::atomic<bool> g_tracing{false};

const char* kKindNames[] = {"init", "entry", "param", "value", "info", "warning", "error"};
enum Kind { kInit, kEntry, kParam, kValue, kInfo, kWarning, kError };

Level level_of(Kind kind) {
  switch (kind) {
    case kInfo:
      return Level::Info;
    case kWarning:
      return Level::Warning;
    case kError:
      return Level::Error;
    default:
      return Level::Trace;
  }
}

void merge(Settings& into, const Settings& from) {
  if (from.has_level) {
    into.has_level = true;
    into.level = from.level;
  }
  if (!from.output.empty()) into.output = from.output;
}

// The "on" byte of every module that a caller asked for. Never freed, like
// the capture store: callers keep the addresses for the life of the process,
// and lines from finalisers at exit still test them after release_state.
struct Flags {
  std::mutex mutex;
  std::map<std::string, uint8_t*> bytes;
};

Flags& flags() {
  static Flags* const instance = new Flags;
  return *instance;
}

// What emit() would let through at some level for the module: a superset of
// the lines it writes, so that a caller who skips a call while the byte is 0
// loses none.
bool module_on_locked(const State& s, const std::string& module) {
  if (capture_enabled()) return true;
  Settings settings = s.defaults;
  auto it = s.module_settings.find(module);
  if (it != s.module_settings.end()) merge(settings, it->second);
  return settings.has_level && settings.level != Level::Off;
}

void update_tracing_locked(State& s) {
  bool on = capture_enabled() || (s.defaults.has_level && s.defaults.level != Level::Off);
  for (const auto& entry : s.module_settings) on = on || (entry.second.has_level && entry.second.level != Level::Off);
  g_tracing.store(on, std::memory_order_relaxed);
  Flags& f = flags();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (const auto& entry : f.bytes)
    __atomic_store_n(entry.second, module_on_locked(s, entry.first) ? 1 : 0, __ATOMIC_RELAXED);
}

FILE* output_locked(State& s, const std::string& name) {
  if (name.empty() || name == "stderr") return stderr;
  if (name == "stdout") return stdout;
  auto it = s.outputs.find(name);
  if (it != s.outputs.end()) return it->second;
  FILE* file = std::fopen(name.c_str(), "a");
  if (file != nullptr) setvbuf(file, nullptr, _IOLBF, 0);
  s.outputs[name] = file;
  return file;
}

const char* base_name(const char* path) {
  const char* name = path != nullptr ? path : "";
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void emit(Kind kind, const char* module, const char* file, uint32_t line, uint32_t code, const char* name,
          const std::string& text) {
  const char* mod = module != nullptr ? module : "";
  if (capture_enabled()) capture_record(kKindNames[kind], mod, file, line, code, name, text);

  State* ps = state();
  if (ps == nullptr) return;
  State& s = *ps;
  std::lock_guard<std::mutex> lock(s.mutex);
  Settings settings = s.defaults;
  auto it = s.module_settings.find(mod);
  if (it != s.module_settings.end()) merge(settings, it->second);
  if (!settings.has_level || settings.level == Level::Off || level_of(kind) < settings.level) return;
  FILE* out = output_locked(s, settings.output);
  if (out == nullptr) return;

  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string body;
  switch (kind) {
    case kParam:
    case kValue:
      body = std::string(name != nullptr ? name : "") + " = " + text;
      break;
    case kError:
      body = "error " + std::to_string(code) + ": " + text;
      break;
    default:
      body = text;
      break;
  }
  std::fprintf(out, "%s.%03ld %s %s:%u %s %s\n", stamp, static_cast<long>(now.tv_usec / 1000), mod, base_name(file),
               line, kKindNames[kind], body.c_str());
}

}  // namespace

void refresh_tracing() {
  State* ps = state();
  if (ps == nullptr) return;
  State& s = *ps;
  std::lock_guard<std::mutex> lock(s.mutex);
  update_tracing_locked(s);
}

size_t registrations(const char* module) {
  State* ps = state();
  if (ps == nullptr) return 0;
  State& s = *ps;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.registrations.find(module != nullptr ? module : "");
  return it == s.registrations.end() ? 0 : it->second;
}

// Runs when the library is unloaded or the process ends, after the
// finalisers of the libraries that depend on it.
__attribute__((destructor)) void release_state() {
  g_tracing.store(false, std::memory_order_relaxed);
  {
    Flags& f = flags();
    std::lock_guard<std::mutex> lock(f.mutex);
    for (const auto& entry : f.bytes) __atomic_store_n(entry.second, 0, __ATOMIC_RELAXED);
  }
  State* s = g_state;
  g_state = nullptr;
  if (s == nullptr) return;
  for (auto& output : s->outputs) {
    if (output.second != nullptr && output.second != stderr && output.second != stdout) std::fclose(output.second);
  }
  delete s;
}

}  // namespace xzunlog

using namespace xzunlog;

namespace {

// A log call can neither fail nor change its caller's flow: whatever goes
// wrong inside (no memory for a line, say) stays here, and the line is lost.
template <typename Body>
void without_exceptions(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

void XZUNLOG_init_module(const char* module, const char* file, uint32_t line, const char* config_path) {
  without_exceptions([&] {
    const std::string mod = module != nullptr ? module : "";
    std::string path = config_path != nullptr ? config_path : "";
    // The family names its files with '\' separators; both are accepted.
    std::replace(path.begin(), path.end(), '\\', '/');
    {
      State* ps = state();
      if (ps == nullptr) return;
      State& s = *ps;
      std::lock_guard<std::mutex> lock(s.mutex);
      s.modules[mod] = path;
      ++s.registrations[mod];
      // Each configuration file is read once, the first time a module names it.
      if (!path.empty() && !s.files_read[path]) {
        s.files_read[path] = true;
        ConfigFile config = read_config_file(path);
        if (config.has_default) merge(s.defaults, config.defaults);
        for (const auto& entry : config.modules) merge(s.module_settings[entry.first], entry.second);
        update_tracing_locked(s);
      }
    }
    if (g_tracing.load(std::memory_order_relaxed)) emit(kInit, module, file, line, 0, nullptr, path);
  });
}

const uint8_t* XZUNLOG_module_flag(const char* module) {
  // Answers a byte that stays 0 when no byte of its own can be had.
  static const uint8_t kOff = 0;
  const uint8_t* answer = &kOff;
  without_exceptions([&] {
    State* ps = state();
    if (ps == nullptr) return;
    State& s = *ps;
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string mod = module != nullptr ? module : "";
    Flags& f = flags();
    std::lock_guard<std::mutex> flags_lock(f.mutex);
    uint8_t*& byte = f.bytes[mod];
    if (byte == nullptr) byte = new uint8_t(0);
    __atomic_store_n(byte, module_on_locked(s, mod) ? 1 : 0, __ATOMIC_RELAXED);
    answer = byte;
  });
  return answer;
}

void XZUNLOG_trace_entry(const char* module, const char* file, uint32_t line, const char* text) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  without_exceptions([&] { emit(kEntry, module, file, line, 0, nullptr, text != nullptr ? text : ""); });
}

void XZUNLOG_trace_param(const char* module, const char* file, uint32_t line, const char* name, const char* format,
                         ...) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  without_exceptions([&] { emit(kParam, module, file, line, 0, name, format_value(format, args)); });
  va_end(args);
}

void XZUNLOG_warning(const char* module, const char* file, uint32_t line, const char* tag, const char* text) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  without_exceptions(
      [&] { emit(kWarning, module, file, line, 0, tag != nullptr ? tag : "", text != nullptr ? text : ""); });
}

void XZUNLOG_info(const char* module, const char* file, uint32_t line, const char* text) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  without_exceptions([&] { emit(kInfo, module, file, line, 0, nullptr, text != nullptr ? text : ""); });
}

void XZUNLOG_trace_value(const char* module, const char* file, uint32_t line, const char* name, const char* format,
                         ...) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  without_exceptions([&] { emit(kValue, module, file, line, 0, name, format_value(format, args)); });
  va_end(args);
}

void XZUNLOG_error(const char* module, const char* file, uint32_t line, uint32_t code, const char* text) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  without_exceptions([&] { emit(kError, module, file, line, code, nullptr, text != nullptr ? text : ""); });
}

}  // extern "C"
