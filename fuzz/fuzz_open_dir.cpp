// The input is a directory file and a dictation, opened for reading and
// writing: the directory file is taken over, matched against the dictation,
// repaired or reset, and then read through and closed (which may rebuild).
//
// Layout of an input: bytes 0 and 1 give the length n of the directory file
// (little-endian, cut to what follows), the next n bytes are the ".DIR" file
// and the rest is the ".dss" file. n = 0 opens without a directory file.
// As in the read-only target, bytes 0x0C to 0x1F of the dictation add seeks
// and reads.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > fuzz::kMaxInput) return 0;
  static const std::string dss_path = fuzz::scratch_dir() + "/f.dss";
  static const std::string dir_path = fuzz::scratch_dir() + "/f.DIR";
  size_t dir_size = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  data += 2;
  size -= 2;
  if (dir_size > size) dir_size = size;

  // The close rebuilds into a recovery copy and deletes the directory file;
  // a failed one leaves either behind.
  fuzz::clear_scratch_dir();
  if (dir_size > 0) fuzz::write_input(dir_path, data, dir_size);
  fuzz::write_input(dss_path, data + dir_size, size - dir_size);
  fuzz::run_session(dss_path, FFD_ACCESS_READWRITE, fuzz::script_of(data + dir_size, size - dir_size));
  return 0;
}
