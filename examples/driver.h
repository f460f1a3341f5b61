// The driver as a host has it: the library loaded with dlopen, its function
// table taken with dlsym, and typed calls of the slots that the example uses.
// The library stays loaded until the process ends.
#pragma once

#include <string>
#include <vector>

#include "ffd.h"

class Driver {
 public:
  Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Loads the library; false with a reason when it cannot be loaded.
  bool load(const char* library_path, std::string* reason);

  // Opens or creates a dictation (a new one at 12000 Hz); 0 with the
  // driver's code in *error. `callback` is the function that receives the
  // disk-space messages, with `user` handed back to it.
  FFD_HANDLE open(const std::string& path, uint32_t access, uint32_t creation, FFD_ERROR* error,
                  PFN_FFDHostCallback callback = nullptr, uintptr_t user = 0) const;
  FFD_ERROR close(FFD_HANDLE h) const { return slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h); }

  template <typename F>
  F slot(int index) const {
    return reinterpret_cast<F>(table_[index]);
  }

 private:
  void* library_ = nullptr;
  const uintptr_t* table_ = nullptr;
};

// Names of the driver's result codes, for messages.
const char* error_name(FFD_ERROR error);

// Where a frame lies: its data block and its index among the frames that
// start in that block.
struct FramePlace {
  uint32_t block;
  uint8_t index;
};

// Writes a demonstration dictation of `frames` 24 ms frames at 12000 Hz, laid
// out in data blocks as the file format says; frame n has n in its first
// byte, the rest made up. Tells where each frame lies and how many data
// blocks the file holds.
bool write_demo_dictation(const std::string& path, unsigned frames, std::vector<FramePlace>* places, unsigned* blocks,
                          std::string* reason);

// Writes a directory file: one 19-byte record per piece, zero after them.
struct DemoPiece {
  uint8_t status;
  uint32_t ms_start, start_block;
  uint8_t start_frame;
  uint32_t ms_end, end_block;
  uint8_t end_frame;
};
bool write_demo_directory(const std::string& path, const DemoPiece* pieces, unsigned count, std::string* reason);
