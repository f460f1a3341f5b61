// Access to the driver as a host has it: the library loaded with dlopen and
// its function table, with typed calls of every slot.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dss_fixture.h"
#include "ffd.h"
#include "log_capture.h"
#include "xzunlog_test.h"

namespace host {

struct Driver {
  void* library = nullptr;
  const uintptr_t* table = nullptr;
  PFN_DllMain dll_main = nullptr;

  static Driver& get() {
    static Driver driver = load();
    return driver;
  }

  static Driver load() {
    Driver d;
    const fixture::LoadedDriver loaded = fixture::load_driver(ZUNDSS_LIBRARY_PATH);
    if (loaded.table == nullptr) {
      std::fprintf(stderr, "%s\n", loaded.reason.c_str());
      std::abort();
    }
    d.library = loaded.library;
    d.table = loaded.table;
    d.dll_main = reinterpret_cast<PFN_DllMain>(dlsym(d.library, "DllMain"));
    if (d.table == nullptr || d.dll_main == nullptr) std::abort();
    return d;
  }

  template <typename F>
  F slot(int index) const {
    return reinterpret_cast<F>(table[index]);
  }
};

inline const Driver& driver() { return Driver::get(); }

inline FFD_CALLBACK_PARAMS callback_params(uintptr_t hDriver = 1, uintptr_t dwCallback = 0, uintptr_t dwUser = 0) {
  FFD_CALLBACK_PARAMS p{};
  p.hDriver = hDriver;
  p.dwCallback = dwCallback;
  p.dwUser = dwUser;
  return p;
}

inline FFD_OPEN_INFO open_info(uint32_t rate = 12000, uint16_t tag = FFD_WAVE_FORMAT_DSS) {
  FFD_OPEN_INFO info{};
  info.wFormatTag = tag;
  info.nChannels = 1;
  info.nSamplesPerSec = rate;
  return info;
}

inline FFD_HANDLE create_file(const std::string& path, uint32_t access, uint32_t creation, FFD_OPEN_INFO* info,
                              FFD_ERROR* error, uint32_t instruction = 0,
                              FFD_CALLBACK_PARAMS params = callback_params()) {
  FFD_OPEN_INFO_EX ex{instruction};
  return driver().slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(path.c_str(), access, creation, info, params, error,
                                                                &ex);
}

inline FFD_HANDLE open_existing(const std::string& path, FFD_ERROR* error, uint32_t access = FFD_ACCESS_READWRITE) {
  return create_file(path, access, FFD_OPEN_EXISTING, nullptr, error);
}

inline FFD_HANDLE create_new(const std::string& path, FFD_ERROR* error, uint32_t rate = 12000,
                             uint32_t instruction = 0) {
  FFD_OPEN_INFO info = open_info(rate);
  return create_file(path, FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, error, instruction);
}

inline FFD_ERROR close(FFD_HANDLE h) { return driver().slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h); }

// A fresh folder that is the temporary folder (TMPDIR) while it lives; the
// earlier setting comes back afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~TemporaryFolder() {
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  fixture::TempDir dir_;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

// Captured log lines (tests/support/log_capture.h).
using ::LogCapture;

}  // namespace host
