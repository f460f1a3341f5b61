// What the fuzz targets share: a scratch folder per process, writing the
// input to files, and one session with an open dictation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ffd.h"

namespace fuzz {

// Inputs above this size are skipped, so that every run stays fast.
constexpr size_t kMaxInput = 64 * 1024;

// The password that the encrypted seeds are protected with.
constexpr const char* kSeedPassword = "fuzz";

// The process's own scratch folder, made on first use and removed at exit.
const std::string& scratch_dir();

// Empties the scratch folder: whatever an earlier run left (a recovery
// copy, a directory file) must not leak into the next one.
void clear_scratch_dir();

// Writes size bytes to path, replacing what was there.
void write_input(const std::string& path, const uint8_t* data, size_t size);

// One seek and read of a session: slot position and slots to read.
struct Step {
  uint32_t at;
  uint32_t slots;
};
using Script = std::vector<Step>;

// The extra steps that a dictation's bytes ask for (data is the DSS file).
Script script_of(const uint8_t* data, size_t size);

// Opens path as an existing dictation with the object's own open, queries
// it, seeks and reads it at fixed places and in several sizes, then as the
// script says, closes it and destroys it, as a host does.
void run_session(const std::string& path, uint32_t ffdDesiredAccess, const Script& script);

}  // namespace fuzz
