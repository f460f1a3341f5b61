// The retry rule of the close for deleting and renaming files: a file that
// another program holds for a moment (a virus scanner, an indexer) is
// usually free again after a short wait.
#pragma once

#include "win32.h"

constexpr int ZUNDSS_CLOSE_TRIES = 10;

// Calls try_once until it answers true, at most 10 times; after each failed
// try waits 1, 2, 4 ... 512 ms (the tenth wait too). Answers whether a try
// succeeded. `wait` is Sleep outside the tests.
template <typename Try, typename Wait>
bool ZUNDSS_retry(Try try_once, Wait wait) {
  DWORD dwWait = 1;
  for (int nTry = 0; nTry < ZUNDSS_CLOSE_TRIES; ++nTry) {
    if (try_once()) return true;
    wait(dwWait);
    dwWait *= 2;
  }
  return false;
}

template <typename Try>
bool ZUNDSS_retry(Try try_once) {
  return ZUNDSS_retry(try_once, [](DWORD dwMilliseconds) { Sleep(dwMilliseconds); });
}
