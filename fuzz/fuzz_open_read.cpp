// The input is a dictation, opened read-only: headers, block scan, seek and
// frame delivery must answer an FFD_ERROR for any content, never crash.
// Bytes 0x0C to 0x1F of its header 1, which the driver never reads, add
// seeks and reads of their own (fuzz_session.h).
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInput) return 0;
  static const std::string path = fuzz::scratch_dir() + "/f.dss";
  fuzz::write_input(path, data, size);
  fuzz::run_session(path, FFD_ACCESS_READONLY, fuzz::script_of(data, size));
  return 0;
}
