// An open dictation as the demonstrations drive it: every call goes through
// the function table and answers the driver's code. Positions and sizes are
// counted in frame slots of wBlockAlign bytes.
#pragma once

#include <string>
#include <vector>

#include "driver.h"

class Dictation {
 public:
  explicit Dictation(const Driver& driver) : d_(driver) {}
  ~Dictation() { close(); }
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // Opens or creates `path` and learns its audio format.
  FFD_ERROR open(const std::string& path, uint32_t access, uint32_t creation, PFN_FFDHostCallback callback = nullptr,
                 uintptr_t user = 0);
  // FFD_NOERROR when nothing is open.
  FFD_ERROR close();

  // Writes `count` frames at the current position, one per slot; byte 0 of
  // the n-th frame is first + n, so the host can tell them apart later.
  FFD_ERROR write(uint32_t method, uint8_t first, unsigned count);
  FFD_ERROR seek(unsigned slot);
  FFD_ERROR erase(unsigned slots);  // FFDDeleteData from the current position
  FFD_ERROR undo();
  FFD_ERROR store_status();
  FFD_ERROR restore_status();
  FFD_ERROR save_as(const std::string& path);
  FFD_ERROR set_password(const char* password);
  FFD_ERROR set_warning_bytes(uint32_t bytes);
  FFD_ERROR encrypted(bool* yes);

  // Byte 0 of every slot, read from the start of the sound to its end.
  FFD_ERROR read_labels(std::vector<uint8_t>* labels);

  // The length the driver reports: "34 slots = 816 ms = 1428 bytes".
  std::string length_text() const;
  const FFD_AUDIO_INFO& audio() const { return audio_; }

 private:
  template <typename F>
  F call(int index) const {
    return d_.slot<F>(index);
  }

  const Driver& d_;
  FFD_HANDLE h_ = 0;
  FFD_AUDIO_INFO audio_{};
};

// Frame duration by format, as the DSS formats define it.
unsigned frame_ms(const FFD_AUDIO_INFO& info);

// Bytes as hex, rising runs shortened: "00..09 80..84 0F".
std::string runs_text(const std::vector<uint8_t>& bytes);

// True when `r` is FFD_NOERROR; otherwise prints what failed and sets *status.
bool check(FFD_ERROR r, const char* what, int* status);
