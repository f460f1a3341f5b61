#include "capture.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "xzunlog_test.h"

namespace xzunlog {
namespace {

struct Captured {
  std::string kind, module, file, name, text;
  uint32_t line = 0;
  uint32_t code = 0;
};

std::mutex g_mutex;
std::deque<Captured> g_records;  // a deque keeps element addresses stable while it grows
std::atomic<bool> g_capture{false};

}  // namespace

bool capture_enabled() { return g_capture.load(std::memory_order_relaxed); }

void capture_record(const char* kind, const char* module, const char* file, uint32_t line, uint32_t code,
                    const char* name, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_capture.load(std::memory_order_relaxed)) return;
  g_records.push_back(Captured{kind, module, file != nullptr ? file : "", name != nullptr ? name : "", text, line, code});
}

}  // namespace xzunlog

using namespace xzunlog;

extern "C" {

void xzunlog_test_capture(int enable) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    g_capture.store(enable != 0, std::memory_order_relaxed);
  }
  refresh_tracing();
}

void xzunlog_test_clear(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.clear();
}

size_t xzunlog_test_count(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records.size();
}

int xzunlog_test_get(size_t index, xzunlog_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (record == nullptr || index >= g_records.size()) return 0;
  const Captured& c = g_records[index];
  *record = xzunlog_record{c.kind.c_str(), c.module.c_str(), c.file.c_str(), c.line,
                           c.code,         c.name.c_str(),   c.text.c_str()};
  return 1;
}

size_t xzunlog_test_registrations(const char* module) { return registrations(module); }

}  // extern "C"
