// Writes the dictation that the README's host program reads in the install
// test: 100 frames of compression id 0 (12000 Hz, 42-byte slots, 24 ms).
#include <cstdio>
#include <exception>

#include "dss_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    fixture::write_dictation(argv[1], fixture::ordinary_headers(), 0, 100);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
