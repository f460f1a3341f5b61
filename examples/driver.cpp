// Loading the driver and calling it through its table.
#include "driver.h"

#include <dlfcn.h>

// Gets the driver's functions at run time: load opens the library and keeps the address of its
// table, and open picks its function from there by index. load must have returned true first, as
// the table is indexed without a test for null. error_name serves the callers' messages and needs
// no loaded library.
bool Driver::load(const char* library_path, std::string* reason) {
  // RTLD_NOW resolves the library's undefined symbols here, so one that is missing fails the load
  // and not a later call.
  library_ = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    *reason = dlerror();
    return false;
  }
  // dlsym gives the address of the array itself, so table_[i] is an entry without a further
  // dereference.
  table_ = static_cast<const uintptr_t*>(dlsym(library_, "FFD_Function_Table"));
  if (table_ == nullptr) {
    *reason = "no FFD_Function_Table in the library";
    return false;
  }
  return true;
}

FFD_HANDLE Driver::open(const std::string& path, uint32_t access, uint32_t creation, FFD_ERROR* error,
                        PFN_FFDHostCallback callback, uintptr_t user) const {
  FFD_CALLBACK_PARAMS params{};
  params.hDriver = 1;  // a host passes its own driver handle; never 0
  params.dwCallback = reinterpret_cast<uintptr_t>(callback);
  params.dwUser = user;
  FFD_OPEN_INFO info{};
  // Goes to the driver for FFD_CREATE_NEW only; with another creation mode a null pointer is
  // passed and this format has no effect.
  info.wFormatTag = FFD_WAVE_FORMAT_DSS;
  info.nChannels = 1;
  info.nSamplesPerSec = 12000;
  FFD_OPEN_INFO_EX ex{0};
  return slot<PFN_FFDCreateFile>(FFD_SLOT_CREATE_FILE)(
      path.c_str(), access, creation, creation == FFD_CREATE_NEW ? &info : nullptr, params, error, &ex);
}

// The names are string literals, so the pointer stays valid; a code with no case here still gives
// printable text.
const char* error_name(FFD_ERROR error) {
  switch (error) {
    case FFD_NOERROR:
      return "FFD_NOERROR";
    case FFD_INVALID_PATH:
      return "FFD_INVALID_PATH";
    case FFD_INVALID_HANDLE:
      return "FFD_INVALID_HANDLE";
    case FFD_ERROR_WRITE_PROTECT:
      return "FFD_ERROR_WRITE_PROTECT";
    case FFD_ERROR_ACCESS_DENIED:
      return "FFD_ERROR_ACCESS_DENIED";
    case FFD_ERR_NOT_ENOUGH_DSPACE:
      return "FFD_ERR_NOT_ENOUGH_DSPACE";
    case FFD_FILE_ALREADY_EXISTS:
      return "FFD_FILE_ALREADY_EXISTS";
    case FFD_INVALID_POSITION:
      return "FFD_INVALID_POSITION";
    case FFD_INVALID_READ_HANDLE:
      return "FFD_INVALID_READ_HANDLE";
    case FFD_BUFFER_OVERFLOW:
      return "FFD_BUFFER_OVERFLOW";
    case FFD_GRANULARITY_ERROR:
      return "FFD_GRANULARITY_ERROR";
    case FFD_NOT_SUPPORTED:
      return "FFD_NOT_SUPPORTED";
    case FFD_NOT_UNDOABLE:
      return "FFD_NOT_UNDOABLE";
    case FFD_FILE_NOT_FOUND:
      return "FFD_FILE_NOT_FOUND";
    case FFD_NOTHING_TO_UNDO:
      return "FFD_NOTHING_TO_UNDO";
    case FFD_INVALID_PARAMETER:
      return "FFD_INVALID_PARAMETER";
    case FFD_INVALID_FORMAT:
      return "FFD_INVALID_FORMAT";
    case FFD_ERROR_OUTOFMEMORY:
      return "FFD_ERROR_OUTOFMEMORY";
    case FFD_FILE_IO_ERROR:
      return "FFD_FILE_IO_ERROR";
    case FFD_INTERNAL_ERROR:
      return "FFD_INTERNAL_ERROR";
    case FFD_NO_STORED_FILE_STATUS:
      return "FFD_NO_STORED_FILE_STATUS";
    case FFD_ERROR_READ_ONLY:
      return "FFD_ERROR_READ_ONLY";
    case FFD_INVALID_FORMATTAG:
      return "FFD_INVALID_FORMATTAG";
    case FFD_ERROR_WRONG_PASSWORD:
      return "FFD_ERROR_WRONG_PASSWORD";
    default:
      return "unknown code";
  }
}
