// The process heap. Live blocks are tracked so that freeing a pointer the
// heap never gave, or freeing twice, is refused instead of corrupting memory.
#include <stdlib.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "fault.h"
#include "last_error.h"

namespace win32compat {
namespace {

struct Heap {
  std::mutex mutex;
  std::unordered_set<void*> blocks;
};

Heap& heap() {
  static Heap* instance = new Heap;  // leaked: blocks may be freed during exit
  return *instance;
}

// The process heap's pseudo handle: any stable address that no other handle uses.
char g_process_heap_tag;

HANDLE process_heap() { return &g_process_heap_tag; }

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

HANDLE GetProcessHeap(void) {
  if (injected_failure(Call::GetProcessHeap)) return nullptr;
  return process_heap();
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (injected_failure(Call::HeapAlloc)) return nullptr;
  if (hHeap != process_heap()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A zero-byte block is still a distinct, freeable block.
  const size_t bytes = dwBytes == 0 ? 1 : dwBytes;
  void* block = (dwFlags & HEAP_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
  if (block == nullptr) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Heap& h = heap();
  try {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.blocks.insert(block);
  } catch (const std::bad_alloc&) {
    free(block);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return block;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  (void)dwFlags;
  if (injected_failure(Call::HeapFree)) return FALSE;
  if (hHeap != process_heap()) return fail(ERROR_INVALID_HANDLE);
  if (lpMem == nullptr) return TRUE;
  Heap& h = heap();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.blocks.erase(lpMem) == 0) return fail(ERROR_INVALID_PARAMETER);
  }
  free(lpMem);
  return TRUE;
}

}  // extern "C"
