// Milliseconds and host bytes: the arithmetic of get_ms_from_bytes() and
// get_bytes_from_ms(), for the paths that convert without their log lines.
#pragma once

#include <cstdint>

#include "win32.h"

// Whole slots or frames times their size. A product beyond 32 bits stays at
// the largest value instead of wrapping round to a small one, so that a seek
// or a read far past the end lands at the end (every caller clamps to the
// length of the sound), never near its start.
inline DWORD ZUNDSS_saturated_product(DWORD dwCount_p, DWORD dwSize_p) {
  const uint64_t product = static_cast<uint64_t>(dwCount_p) * dwSize_p;
  return product > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(product);
}

// Division of 32-bit values by one divisor, many times over: a
// multiplication by ceil(2^64 / divisor) and a shift, which gives the
// quotient and the remainder of the integer division for every 32-bit
// dividend and divisor (Lemire, Kaser and Kurz, "Faster remainder by direct
// computation", 2019). Set for a divisor of 0, it must not be used.
class ZUNDSS_DIVIDER {
 public:
  DWORD divisor() const { return m_dwDivisor; }
  void set(DWORD dwDivisor_p) {
    m_dwDivisor = dwDivisor_p;
    // Divisor 1 has no 64-bit reciprocal; its quotient is the dividend.
    m_qwReciprocal = dwDivisor_p > 1 ? UINT64_MAX / dwDivisor_p + 1 : 0;
  }
  DWORD quotient(DWORD dwDividend_p) const {
#ifdef __SIZEOF_INT128__
    if (m_qwReciprocal == 0) return dwDividend_p;
    return static_cast<DWORD>((static_cast<unsigned __int128>(m_qwReciprocal) * dwDividend_p) >> 64);
#else
    return dwDividend_p / m_dwDivisor;
#endif
  }
  DWORD remainder(DWORD dwDividend_p) const {
#ifdef __SIZEOF_INT128__
    const uint64_t qwFraction = m_qwReciprocal * dwDividend_p;
    return static_cast<DWORD>((static_cast<unsigned __int128>(qwFraction) * m_dwDivisor) >> 64);
#else
    return dwDividend_p % m_dwDivisor;
#endif
  }

 private:
  DWORD m_dwDivisor = 0;
  uint64_t m_qwReciprocal = 0;
};
