// SetErrorMode, Sleep, lstrcmpiA and the C runtime's random generator and
// localtime_s.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "fault.h"

namespace win32compat {
namespace {

// Linux shows no critical-error dialogs; the mode is only kept for callers
// that save and restore it.
std::atomic<UINT> g_error_mode{0};

// The Microsoft C runtime starts as if seeded with 1.
std::atomic<uint32_t> g_rand_state{1};

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

UINT SetErrorMode(UINT uMode) {
  count_call(Call::SetErrorMode);
  return g_error_mode.exchange(uMode);
}

void Sleep(DWORD dwMilliseconds) {
  count_call(Call::Sleep);
  if (dwMilliseconds == 0) {
    sched_yield();  // Sleep(0) gives up the rest of the time slice
    return;
  }
  struct timespec remaining = {static_cast<time_t>(dwMilliseconds / 1000),
                               static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void ms_srand(unsigned seed) {
  count_call(Call::ms_srand);
  g_rand_state.store(seed);
}

int ms_rand(void) {
  count_call(Call::ms_rand);
  uint32_t state = g_rand_state.load();
  uint32_t next = 0;
  do {
    next = state * 214013u + 2531011u;
  } while (!g_rand_state.compare_exchange_weak(state, next));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

int ms_localtime_s(struct tm* tmDest, const time_t* sourceTime) {
  count_call(Call::ms_localtime_s);
  if (tmDest == nullptr) return EINVAL;
  if (sourceTime == nullptr || localtime_r(sourceTime, tmDest) == nullptr) {
    tmDest->tm_sec = tmDest->tm_min = tmDest->tm_hour = -1;
    tmDest->tm_mday = tmDest->tm_mon = tmDest->tm_year = -1;
    tmDest->tm_wday = tmDest->tm_yday = tmDest->tm_isdst = -1;
    return EINVAL;
  }
  return 0;
}

int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  count_call(Call::lstrcmpiA);
  const unsigned char* a = reinterpret_cast<const unsigned char*>(lpString1 != nullptr ? lpString1 : "");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(lpString2 != nullptr ? lpString2 : "");
  for (;; ++a, ++b) {
    const int ca = (*a >= 'A' && *a <= 'Z') ? *a + ('a' - 'A') : *a;
    const int cb = (*b >= 'A' && *b <= 'Z') ? *b + ('a' - 'A') : *b;
    if (ca != cb || ca == 0) return ca - cb;
  }
}

}  // extern "C"
