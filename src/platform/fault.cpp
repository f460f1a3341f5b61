// Fault injection: per-function call counters and a short list of pending
// failures. The counters are lock-free; the mutex is taken only while a
// failure is pending, so untouched production runs pay one atomic add.
#include "fault.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "last_error.h"
#include "win32_test.h"

namespace win32compat {
namespace {

constexpr unsigned kCallCount = static_cast<unsigned>(Call::Count);

// Indexed by Call; the names are those the tests pass in.
constexpr const char* kNames[] = {
    "CreateFileA",
    "CreateTempFileA",
    "ReadFile",
    "WriteFile",
    "SetFilePointer",
    "GetFileSize",
    "CloseHandle",
    "DeleteFileA",
    "MoveFileA",
    "SetEndOfFile",
    "MoveFileExA",
    "FlushFileBuffers",
    "FindFirstFileA",
    "FindNextFileA",
    "FindClose",
    "GetFileAttributesA",
    "GetDiskFreeSpaceExA",
    "GetTempPathA",
    "GetSystemDirectoryA",
    "GetModuleFileNameA",
    "CreateFileMappingA",
    "MapViewOfFile",
    "UnmapViewOfFile",
    "FlushViewOfFile",
    "GetProcessHeap",
    "HeapAlloc",
    "HeapFree",
    "UuidCreate",
    "UuidToStringA",
    "RpcStringFreeA",
    "DriverCallback",
    "SetErrorMode",
    "Sleep",
    "PathFindExtensionA",
    "ms_srand",
    "ms_rand",
    "ms_localtime_s",
    "lstrcmpiA",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kCallCount, "one name per Call");

struct Injection {
  unsigned call;
  unsigned remaining;  // 0: slot free
  DWORD error;
  bool partial;  // a short write: `bytes` are written before the failure
  DWORD bytes;
};

struct Action {
  unsigned call;
  unsigned remaining;  // 0: slot free
  void (*run)(void*);
  void* context;
};

// Plain arrays and atomics: constant-initialised, usable from any static
// constructor of a library that loads us.
constexpr unsigned kMaxInjections = 64;
Injection g_injections[kMaxInjections];
std::atomic<unsigned> g_pending{0};
constexpr unsigned kMaxActions = 16;
Action g_actions[kMaxActions];
std::atomic<unsigned> g_pending_actions{0};
std::atomic<unsigned> g_counts[kCallCount];
std::atomic<bool> g_has_free_space{false};
std::atomic<uint64_t> g_free_space{0};
std::atomic<unsigned> g_disk_changes{0};
std::atomic<unsigned> g_crash_at{0};  // the g_disk_changes value to die at; 0: none
std::mutex g_mutex;

unsigned index_of(const char* function, bool must_fail) {
  if (function != nullptr) {
    for (unsigned i = 0; i < kCallCount; ++i) {
      if (std::strcmp(kNames[i], function) == 0) {
        if (must_fail && i >= static_cast<unsigned>(kFirstInfallible)) {
          std::fprintf(stderr, "win32test: %s has no failure answer\n", function);
          std::abort();
        }
        return i;
      }
    }
  }
  std::fprintf(stderr, "win32test: unknown function \"%s\"\n", function ? function : "(null)");
  std::abort();
}

void add_injection(const Injection& added) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Injection& injection : g_injections) {
    if (injection.remaining != 0) continue;
    injection = added;
    g_pending.fetch_add(1, std::memory_order_release);
    return;
  }
  std::fprintf(stderr, "win32test: more than %u injections pending\n", kMaxInjections);
  std::abort();
}

// Counts one call of `call` down on every pending injection; the oldest one
// that reaches zero decides. Others due on the very same call are used up
// by it.
Fault due_fault(Call call, DWORD* bytes, DWORD* error) {
  count_call(call);
  if (g_pending.load(std::memory_order_acquire) == 0) return Fault::None;

  const unsigned index = static_cast<unsigned>(call);
  std::lock_guard<std::mutex> lock(g_mutex);
  Fault fault = Fault::None;
  for (Injection& injection : g_injections) {
    if (injection.remaining == 0 || injection.call != index) continue;
    if (--injection.remaining == 0) {
      if (fault == Fault::None) {
        fault = injection.partial ? Fault::Short : Fault::Fail;
        *error = injection.error;
        *bytes = injection.bytes;
      }
      g_pending.fetch_sub(1, std::memory_order_release);
    }
  }
  return fault;
}

}  // namespace

void count_call(Call call) {
  const unsigned index = static_cast<unsigned>(call);
  g_counts[index].fetch_add(1, std::memory_order_relaxed);
  if (g_pending_actions.load(std::memory_order_acquire) == 0) return;

  // Actions due on this call run outside the lock: they may call the layer.
  Action due[kMaxActions];
  unsigned count = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Action& action : g_actions) {
      if (action.remaining == 0 || action.call != index) continue;
      if (--action.remaining == 0) {
        due[count++] = action;
        g_pending_actions.fetch_sub(1, std::memory_order_release);
      }
    }
  }
  for (unsigned i = 0; i < count; ++i) due[i].run(due[i].context);
}

bool injected_failure(Call call) {
  DWORD bytes = 0;
  DWORD error = 0;
  // Short writes are only ever set on WriteFile, which asks through
  // injected_write_fault.
  if (due_fault(call, &bytes, &error) == Fault::None) return false;
  set_last_error(error);
  return true;
}

Fault injected_write_fault(DWORD* bytes, DWORD* error) {
  const Fault fault = due_fault(Call::WriteFile, bytes, error);
  if (fault == Fault::Fail) set_last_error(*error);
  return fault;
}

void before_disk_change() {
  const unsigned change = g_disk_changes.fetch_add(1, std::memory_order_relaxed) + 1;
  if (change == g_crash_at.load(std::memory_order_relaxed)) {
    // As a power cut or a killed host would: no destructor, no flush.
    raise(SIGKILL);
    _exit(137);  // not reached
  }
}

bool injected_free_space(uint64_t* bytes) {
  if (!g_has_free_space.load(std::memory_order_acquire)) return false;
  *bytes = g_free_space.load(std::memory_order_relaxed);
  return true;
}

}  // namespace win32compat

using namespace win32compat;

extern "C" {

void win32test_fail(const char* function, unsigned nth, DWORD error) {
  add_injection(Injection{index_of(function, true), nth == 0 ? 1u : nth, error, false, 0});
}

void win32test_short_write(unsigned nth, DWORD bytes, DWORD error) {
  add_injection(Injection{static_cast<unsigned>(Call::WriteFile), nth == 0 ? 1u : nth, error, true, bytes});
}

void win32test_crash_at(unsigned nth) {
  g_crash_at.store(nth == 0 ? 0 : g_disk_changes.load(std::memory_order_relaxed) + nth, std::memory_order_relaxed);
}

unsigned win32test_disk_changes(void) { return g_disk_changes.load(std::memory_order_relaxed); }

void win32test_before(const char* function, unsigned nth, void (*action)(void*), void* context) {
  const unsigned index = index_of(function, false);
  if (action == nullptr) {
    std::fprintf(stderr, "win32test: no action for %s\n", function);
    std::abort();
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Action& slot : g_actions) {
    if (slot.remaining != 0) continue;
    slot = Action{index, nth == 0 ? 1u : nth, action, context};
    g_pending_actions.fetch_add(1, std::memory_order_release);
    return;
  }
  std::fprintf(stderr, "win32test: more than %u actions pending\n", kMaxActions);
  std::abort();
}

void win32test_reset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Injection& injection : g_injections) injection = Injection{};
  g_pending.store(0, std::memory_order_release);
  for (Action& action : g_actions) action = Action{};
  g_pending_actions.store(0, std::memory_order_release);
  for (auto& count : g_counts) count.store(0, std::memory_order_relaxed);
  g_has_free_space.store(false, std::memory_order_release);
  g_free_space.store(0, std::memory_order_relaxed);
  g_crash_at.store(0, std::memory_order_relaxed);
  g_disk_changes.store(0, std::memory_order_relaxed);
}

void win32test_set_free_space(uint64_t bytes) {
  g_free_space.store(bytes, std::memory_order_relaxed);
  g_has_free_space.store(true, std::memory_order_release);
}

void win32test_clear_free_space(void) { g_has_free_space.store(false, std::memory_order_release); }

unsigned win32test_calls(const char* function) {
  return g_counts[index_of(function, false)].load(std::memory_order_relaxed);
}

}  // extern "C"
