// Division by multiplication (ms_bytes.h): the quotient and the remainder of
// the integer division, for every divisor and dividend of 32 bits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ms_bytes.h"

namespace {

// Each divisor is tried against fixed edge values and random dividends, with the compiler's own /
// and % as the reference. divisor() must also hand back the value given to set().
TEST(Divider, QuotientAndRemainderOfTheIntegerDivision) {
  std::vector<DWORD> divisors = {1,  2,  3,  7,  20,     24,          25,          30,          41,
                                 42, 57, 60, 64, 0xFFFF, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu};
  std::mt19937 rng(42);
  // The random shift spreads the divisors over all magnitudes, and | 1u, applied last, keeps a
  // fully shifted-out value from becoming a division by zero.
  for (int i = 0; i < 200; ++i) divisors.push_back(static_cast<DWORD>(rng()) >> (rng() % 32) | 1u);
  for (DWORD d : divisors) {
    ZUNDSS_DIVIDER divider;
    divider.set(d);
    ASSERT_EQ(divider.divisor(), d);
    std::vector<DWORD> dividends = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u};
    // The largest multiple of d in 32 bits, for d = 7 it is 4294967292. It leaves remainder 0 and
    // the value below it leaves d - 1, so a quotient off by one shows.
    const uint64_t last_multiple = 0xFFFFFFFFull / d * d;
    dividends.push_back(static_cast<DWORD>(last_multiple));
    dividends.push_back(static_cast<DWORD>(last_multiple - 1));
    for (int k = 0; k < 2000; ++k) dividends.push_back(static_cast<DWORD>(rng()) >> (rng() % 32));
    for (DWORD n : dividends) {
      ASSERT_EQ(divider.quotient(n), n / d) << n << " / " << d;
      ASSERT_EQ(divider.remainder(n), n % d) << n << " % " << d;
    }
  }
}

TEST(Divider, SaturatedProduct) {
  EXPECT_EQ(ZUNDSS_saturated_product(0, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(ZUNDSS_saturated_product(2, 24), 48u);
  EXPECT_EQ(ZUNDSS_saturated_product(0x10000u, 0xFFFFu), 0xFFFF0000u);
  EXPECT_EQ(ZUNDSS_saturated_product(0x10000u, 0x10000u), 0xFFFFFFFFu);
}

}  // namespace
