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

// Loads the library once per process and turns slot numbers into typed calls. A test gets a handle
// from create_file or its two short forms, runs operations through on(h), and has to close the
// handle itself. These calls reach the table through driver(), whose first use does the loading,
// so the tests of one process share the library and its state. TemporaryFolder stands apart: it
// redirects TMPDIR for as long as it lives.
struct Driver {
  void* library = nullptr;
  const uintptr_t* table = nullptr;
  PFN_DllMain dll_main = nullptr;

  static Driver& get() {
    // The language runs this initializer once, at the first call, even when threads race for it.
    static Driver driver = load();
    return driver;
  }

  // Aborts instead of reporting a failure, since no test can run without the table; the loader's
  // reason goes to stderr first.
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
    // A library without DllMain stops here, not later at a call through a null pointer.
    if (d.table == nullptr || d.dll_main == nullptr) std::abort();
    return d;
  }

  // Neither the index nor the type is checked: index must be below FFD_TABLE_SLOTS and F must be
  // the signature of that very slot. The two reserved slots give a null function pointer.
  template <typename F>
  F slot(int index) const {
    return reinterpret_cast<F>(table[index]);
  }
};

inline const Driver& driver() { return Driver::get(); }

// The braces zero the record first, so a field not set here is 0. By default no callback address
// is given.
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

// info may be null, as open_existing passes it. The handle is the return value and the result code
// arrives in error, so a caller checks both.
inline FFD_HANDLE create_file(const std::string& path, uint32_t access, uint32_t creation, FFD_OPEN_INFO* info,
                              FFD_ERROR* error, uint32_t instruction = 0,
                              FFD_CALLBACK_PARAMS params = callback_params()) {
  // Lives on this stack frame, as the path's characters live in the caller's string: both are good
  // for the duration of the call.
  FFD_OPEN_INFO_EX ex{instruction};
  return driver().slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(path.c_str(), access, creation, info, params, error,
                                                                &ex);
}

inline FFD_HANDLE open_existing(const std::string& path, FFD_ERROR* error, uint32_t access = FFD_ACCESS_READWRITE) {
  return create_file(path, access, FFD_OPEN_EXISTING, nullptr, error);
}

// The name must be free, or error becomes FFD_FILE_ALREADY_EXISTS. The rate has to suit the
// extension: 16000 with a .dss name gives handle 0 and FFD_INVALID_FORMAT.
inline FFD_HANDLE create_new(const std::string& path, FFD_ERROR* error, uint32_t rate = 12000,
                             uint32_t instruction = 0) {
  FFD_OPEN_INFO info = open_info(rate);
  return create_file(path, FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &info, error, instruction);
}

// Ends the handle's life: a second close of it answers FFD_INVALID_HANDLE.
inline FFD_ERROR close(FFD_HANDLE h) { return driver().slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h); }

// The table's operations on one open dictation, each named after its
// operation: host::on(h).undo_last() calls the FFD_SLOT_UNDO_LAST slot with
// h. Every call answers the driver's code unchanged. The object holds the
// handle only; it closes nothing by itself.
class Handle {
 public:
  // Explicit, because FFD_HANDLE is an integer and a stray number would otherwise convert to a
  // Handle silently.
  explicit Handle(FFD_HANDLE h) : h_(h) {}
  FFD_HANDLE get() const { return h_; }

  FFD_ERROR get_current_pos(uint32_t* pos) const {
    return slot<PFN_FFDGetCurrentPos>(FFD_SLOT_GET_CURRENT_POS)(h_, pos);
  }
  FFD_ERROR get_dictation_file_size(uint32_t* size) const {
    return slot<PFN_FFDGetDictationFileSize>(FFD_SLOT_GET_DICTATION_FILE_SIZE)(h_, size);
  }
  FFD_ERROR get_granularity_size(LPGRANULARITY_INFO info) const {
    return slot<PFN_FFDGetGranularitySize>(FFD_SLOT_GET_GRANULARITY_SIZE)(h_, info);
  }
  // A size below sizeof(FFD_AUDIO_INFO) is answered with FFD_BUFFER_OVERFLOW and leaves the buffer
  // untouched; with a larger size only the record itself is written.
  FFD_ERROR get_audio_info(FFD_AUDIO_INFO* info, uint32_t size) const {
    return slot<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(h_, info, size);
  }
  FFD_ERROR get_size_of_data(uint32_t length, FFD_READ_INFO** read_handle) const {
    return slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA)(h_, length, read_handle);
  }
  FFD_ERROR get_file_name(char* buffer, uint32_t size) const {
    return slot<PFN_FFDGetFileName>(FFD_SLOT_GET_FILE_NAME)(h_, buffer, size);
  }
  FFD_ERROR get_file_path(char* buffer, uint32_t size) const {
    return slot<PFN_FFDGetFilePath>(FFD_SLOT_GET_FILE_PATH)(h_, buffer, size);
  }
  FFD_ERROR get_sound_data_length(uint32_t* length) const {
    return slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(h_, length);
  }
  FFD_ERROR set_diskspace_warning_time(uint32_t bytes) const {
    return slot<PFN_FFDSetDiskspaceWarningTime>(FFD_SLOT_SET_DISKSPACE_WARNING_TIME)(h_, bytes);
  }
  FFD_ERROR set_callback_address(uintptr_t address) const {
    return slot<PFN_FFDSetCallbackAddress>(FFD_SLOT_SET_CALLBACK_ADDRESS)(h_, address);
  }
  FFD_ERROR audio_seek(uint32_t position, uint32_t* real) const {
    return slot<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(h_, position, real);
  }
  FFD_ERROR save_as(const char* path) const { return slot<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h_, path); }
  // Uses the same slot as host::close. The object keeps the old number, so later calls through it
  // meet an unknown handle. From inside a callback for the same dictation the driver refuses with
  // FFD_ERROR_ACCESS_DENIED.
  FFD_ERROR close() const { return slot<PFN_FFDClose>(FFD_SLOT_CLOSE)(h_); }
  FFD_ERROR read_data(FFD_READ_INFO* read_handle, uint32_t size, void* buffer) const {
    return slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA)(h_, read_handle, size, buffer);
  }
  FFD_ERROR write_data(uint32_t method, uint32_t size, void* buffer) const {
    return slot<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h_, method, size, buffer);
  }
  // The length is in bytes of host data and counts from the current position. With 42-byte frames,
  // a seek to 420 and a delete of 840 remove frames 10 to 29.
  FFD_ERROR delete_data(uint32_t length) const { return slot<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h_, length); }
  FFD_ERROR undo_last() const { return slot<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h_); }
  FFD_ERROR store_actual_file_status() const {
    return slot<PFN_FFDStoreActualFileStatus>(FFD_SLOT_STORE_ACTUAL_FILE_STATUS)(h_);
  }
  // Goes back to the state kept by store_actual_file_status. When memory runs out the list stays
  // as it is, and the same call can be repeated.
  FFD_ERROR restore_file_status() const { return slot<PFN_FFDRestoreFileStatus>(FFD_SLOT_RESTORE_FILE_STATUS)(h_); }
  FFD_ERROR set_dss_password(const char* password, int32_t aes256) const {
    return slot<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h_, password, aes256);
  }
  FFD_ERROR get_dss_encrypted(FFD_BOOL* encrypted) const {
    return slot<PFN_FFDGetDSSEncrypted>(FFD_SLOT_GET_DSS_ENCRYPTED)(h_, encrypted);
  }

 private:
  template <typename F>
  static F slot(int index) {
    return driver().slot<F>(index);
  }

  FFD_HANDLE h_;
};

inline Handle on(FFD_HANDLE h) { return Handle(h); }

// A fresh folder that is the temporary folder (TMPDIR) while it lives; the
// earlier setting comes back afterwards.
class TemporaryFolder {
 public:
  // dir_ already exists when this body runs, since members are constructed first. TMPDIR belongs
  // to the whole process, so nested objects must end in reverse order.
  TemporaryFolder() {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so TMPDIR stops naming the folder first.
  ~TemporaryFolder() {
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // A copy would put the old setting back a second time, at the wrong moment.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  fixture::TempDir dir_;
  // Tells an unset TMPDIR from an empty one, which old_tmpdir_ alone cannot.
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

// Captured log lines (tests/support/log_capture.h).
using ::LogCapture;

}  // namespace host
