/*
 * Keeps log lines in memory for tests to read back. While the flag is on, capture_record appends
 * copies under the store's mutex, and the C functions count, fetch and clear them under the same
 * mutex. Switching capture on or off empties the store.
 */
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

struct Store {
  std::mutex mutex;
  std::deque<Captured> records;  // a deque keeps element addresses stable while it grows
};

// Never destroyed, like the registry: lines logged from finalisers at
// process exit still find it.
Store& store() {
  static Store* const instance = new Store;
  return *instance;
}

std::atomic<bool> g_capture{false};

}  // namespace

bool capture_enabled() { return g_capture.load(std::memory_order_relaxed); }

void capture_record(const char* kind, const char* module, const char* file, uint32_t line, uint32_t code,
                    const char* name, const std::string& text) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Tested again under the mutex: a caller that saw the flag on just before a switch-off would
  // otherwise add to the emptied store.
  if (!g_capture.load(std::memory_order_relaxed)) return;
  // A null file or name is stored as ""; kind and module must not be null.
  s.records.push_back(
      Captured{kind, module, file != nullptr ? file : "", name != nullptr ? name : "", text, line, code});
}

}  // namespace xzunlog

using namespace xzunlog;

extern "C" {

void xzunlog_test_capture(int enable) {
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.records.clear();
    g_capture.store(enable != 0, std::memory_order_relaxed);
  }
  refresh_tracing();
}

void xzunlog_test_clear(void) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.clear();
}

size_t xzunlog_test_count(void) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.records.size();
}

int xzunlog_test_get(size_t index, xzunlog_record* record) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (record == nullptr || index >= s.records.size()) return 0;
  // The record borrows these strings: later captures leave its pointers valid, but a clear or a
  // capture switch frees them.
  const Captured& c = s.records[index];
  *record =
      xzunlog_record{c.kind.c_str(), c.module.c_str(), c.file.c_str(), c.line, c.code, c.name.c_str(), c.text.c_str()};
  return 1;
}

size_t xzunlog_test_registrations(const char* module) { return registrations(module); }

}  // extern "C"
