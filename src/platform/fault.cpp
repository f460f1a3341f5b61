// Fault injection: per-function call counters and a short list of pending
// failures. The counters are lock-free; the mutex is taken only while a
// failure is pending, so untouched production runs pay one atomic add.
#include "fault.h"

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
    "ReadFile",
    "WriteFile",
    "SetFilePointer",
    "GetFileSize",
    "CloseHandle",
    "DeleteFileA",
    "MoveFileA",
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
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kCallCount, "one name per Call");

struct Injection {
  unsigned call;
  unsigned remaining;  // 0: slot free
  DWORD error;
};

// Plain arrays and atomics: constant-initialised, usable from any static
// constructor of a library that loads us.
constexpr unsigned kMaxInjections = 64;
Injection g_injections[kMaxInjections];
std::atomic<unsigned> g_pending{0};
std::atomic<unsigned> g_counts[kCallCount];
std::atomic<bool> g_has_free_space{false};
std::atomic<uint64_t> g_free_space{0};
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

}  // namespace

void count_call(Call call) { g_counts[static_cast<unsigned>(call)].fetch_add(1, std::memory_order_relaxed); }

bool injected_failure(Call call) {
  count_call(call);
  if (g_pending.load(std::memory_order_acquire) == 0) return false;

  const unsigned index = static_cast<unsigned>(call);
  std::lock_guard<std::mutex> lock(g_mutex);
  bool fire = false;
  DWORD error = 0;
  // Each pending injection on this function counts the call down; the
  // oldest one that reaches zero decides the error. Others due on the very
  // same call are used up by it.
  for (Injection& injection : g_injections) {
    if (injection.remaining == 0 || injection.call != index) continue;
    if (--injection.remaining == 0) {
      if (!fire) error = injection.error;
      fire = true;
      g_pending.fetch_sub(1, std::memory_order_release);
    }
  }
  if (fire) set_last_error(error);
  return fire;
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
  const unsigned index = index_of(function, true);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Injection& injection : g_injections) {
    if (injection.remaining != 0) continue;
    injection = Injection{index, nth == 0 ? 1u : nth, error};
    g_pending.fetch_add(1, std::memory_order_release);
    return;
  }
  std::fprintf(stderr, "win32test: more than %u injections pending\n", kMaxInjections);
  std::abort();
}

void win32test_reset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Injection& injection : g_injections) injection = Injection{};
  g_pending.store(0, std::memory_order_release);
  for (auto& count : g_counts) count.store(0, std::memory_order_relaxed);
  g_has_free_space.store(false, std::memory_order_release);
  g_free_space.store(0, std::memory_order_relaxed);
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
