// Handle registry and CloseHandle.
#include "handles.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "fault.h"
#include "last_error.h"

namespace win32compat {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handle numbers are never reused, so a handle kept after its close can
  // never name a later object. Multiples of 4 as on Windows; never NULL or
  // INVALID_HANDLE_VALUE.
  uintptr_t next = 0x1000;
};

// Leaked on purpose: handles may still be closed by destructors that run
// after this library's own static objects are gone.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// Changes, under the registry's mutex, whenever a handle is added or
// removed; a cache entry taken at the same generation is still the
// registry's answer.
std::atomic<uint64_t> g_generation{1};

struct LookupCache {
  uint64_t generation = 0;
  uintptr_t handle = 0;
  std::shared_ptr<Object> object;  // null: the handle was not live
};

thread_local LookupCache t_lookup;

}  // namespace

HANDLE add_handle(std::shared_ptr<Object> object) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  try {
    const uintptr_t value = r.next;
    r.objects.emplace(value, std::move(object));
    r.next += 4;
    g_generation.fetch_add(1, std::memory_order_release);
    return reinterpret_cast<HANDLE>(value);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<Object> find_handle(HANDLE handle, Kind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == r.objects.end() || it->second->kind() != kind) return nullptr;
  return it->second;
}

std::shared_ptr<Object> remove_handle(HANDLE handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == r.objects.end()) return nullptr;
  std::shared_ptr<Object> object = std::move(it->second);
  r.objects.erase(it);
  g_generation.fetch_add(1, std::memory_order_release);
  return object;
}

Object* find_handle_cached(HANDLE handle, Kind kind) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  LookupCache& cache = t_lookup;
  if (cache.handle != value || cache.generation != g_generation.load(std::memory_order_acquire)) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.objects.find(value);
    cache.object = it == r.objects.end() ? nullptr : it->second;
    cache.handle = value;
    cache.generation = g_generation.load(std::memory_order_relaxed);
  }
  Object* object = cache.object.get();
  return object != nullptr && object->kind() == kind ? object : nullptr;
}

}  // namespace win32compat

using namespace win32compat;

extern "C" {

BOOL CloseHandle(HANDLE hObject) {
  if (injected_failure(Call::CloseHandle)) return FALSE;
  const std::shared_ptr<Object> object = remove_handle(hObject);
  if (!object) return fail(ERROR_INVALID_HANDLE);
  const DWORD error = object->close();
  if (error != NO_ERROR) return fail(error);
  return TRUE;
}

}  // extern "C"
