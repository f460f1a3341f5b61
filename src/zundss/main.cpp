// The library's entry, its function table, the registry of open files and
// the entry functions that the host calls through the table.
#include <cstring>
#include <new>
#include <vector>

#include "ffd.h"
#include "win32.h"
#include "zundss.h"
#include "zundss_log.h"

#define ZUNDSS_EXPORT extern "C" DECLSPEC_EXPORT

// The open files, in the order of their registration. A handle is the
// address of its object and is valid exactly while the object is listed.
static std::vector<CZundss*> SoundfileList;

extern "C" {
DECLSPEC_EXPORT FFD_FUNCTION_TABLE FFD_Function_Table = {0};
}

CZundss* get_czundss_object(FFD_HANDLE ffdHandle) {
  LOG_ENTRY("-----get_czundss_object(.)");
  // Values are compared only: the handle is never read through before it is found.
  for (CZundss* pZundss : SoundfileList) {
    if (reinterpret_cast<FFD_HANDLE>(pZundss) == ffdHandle) return pZundss;
  }
  LOG_ERROR(ffdHandle, " not found in SoundfileList");
  return nullptr;
}

namespace {

// The objects inside an operation, once per operation under way. The host's
// disk-space callback runs inside FFDWriteData; a host that closes or edits
// that very dictation from there must not pull the object from under the
// operation that is still using it.
std::vector<const CZundss*> InOperationList;

bool is_in_operation(const CZundss* pZundss) {
  for (const CZundss* p : InOperationList) {
    if (p == pZundss) return true;
  }
  return false;
}

class InOperation {
 public:
  explicit InOperation(const CZundss* pZundss) : m_pZundss(pZundss) { InOperationList.push_back(pZundss); }
  ~InOperation() {
    for (auto it = InOperationList.end(); it != InOperationList.begin();) {
      --it;
      if (*it == m_pZundss) {
        InOperationList.erase(it);
        break;
      }
    }
  }
  InOperation(const InOperation&) = delete;
  InOperation& operator=(const InOperation&) = delete;

 private:
  const CZundss* m_pZundss;
};

// Which calls may run while the same object is inside another one: those
// that only look, or set a value that the running operation has read already.
enum class Reentry { Refused, Allowed };

FFD_ERROR refuse_in_operation() {
  LOG_ERROR(FFD_ERROR_ACCESS_DENIED, "FFD_ERROR_ACCESS_DENIED the dictation is inside an operation");
  return FFD_ERROR_ACCESS_DENIED;
}

// Whether a call leaves the reader of the dictation where the last read left
// it. Calls that may run inside another operation only look or set a value,
// so they keep it too; every other call makes the next read position afresh.
enum class Reader { Moved, Kept };

// No exception of any kind reaches the host.
template <typename Call>
FFD_ERROR guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY out of memory");
    return FFD_ERROR_OUTOFMEMORY;
  } catch (...) {
    LOG_ERROR(FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR unexpected exception");
    return FFD_INTERNAL_ERROR;
  }
}

// The forwarding steps shared by the entry functions: look the handle up,
// call the object, log a failure.
template <typename Call>
FFD_ERROR forward(FFD_HANDLE ffdHandle, const char* by_text, Call call, Reentry reentry = Reentry::Refused,
                  Reader reader = Reader::Moved) {
  return guarded([&]() -> FFD_ERROR {
    CZundss* pZundss = get_czundss_object(ffdHandle);
    if (pZundss == nullptr) {
      LOG_ERROR(FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE from get_czundss_object()");
      return FFD_INVALID_HANDLE;
    }
    if (reentry == Reentry::Refused && is_in_operation(pZundss)) return refuse_in_operation();
    const InOperation inOperation(pZundss);
    if (reentry == Reentry::Refused && reader == Reader::Moved) pZundss->forget_reader();
    const FFD_ERROR r = call(pZundss);
    if (r != FFD_NOERROR) LOG_ERROR(r, by_text);
    return r;
  });
}

// The reads while nothing is traced: the steps of forward() for a call that
// is refused inside another operation and keeps the reader, without their
// log lines. A read calls nothing of the host's, so no call can come back
// into the object while it runs: it needs no entry in InOperationList.
template <typename Call>
FFD_ERROR forward_read_untraced(FFD_HANDLE ffdHandle, Call call) {
  return guarded([&]() -> FFD_ERROR {
    CZundss* pZundss = nullptr;
    for (CZundss* p : SoundfileList) {
      if (reinterpret_cast<FFD_HANDLE>(p) == ffdHandle) {
        pZundss = p;
        break;
      }
    }
    if (pZundss == nullptr) return FFD_INVALID_HANDLE;
    if (is_in_operation(pZundss)) return FFD_ERROR_ACCESS_DENIED;
    return call(pZundss);
  });
}

void log_handle(FFD_HANDLE ffdHandle) { LOG_PARAM("ffdHandle", "%p", reinterpret_cast<void*>(ffdHandle)); }

}  // namespace

extern "C" {

FFD_ERROR FFDGetCurrentPos(FFD_HANDLE ffdHandle, DWORD* lpffdCurrentPos) {
  LOG_ENTRY("-----FFDGetCurrentPos(..)");
  log_handle(ffdHandle);
  return forward(
      ffdHandle, "by pZundss->FFDGetCurrentPos()", [&](CZundss* p) { return p->FFDGetCurrentPos(lpffdCurrentPos); },
      Reentry::Allowed);
}

FFD_ERROR FFDGetDictationFileSize(FFD_HANDLE ffdHandle, DWORD* lpffdDictationFileSize) {
  LOG_ENTRY("-----FFDGetDictationFileSize(..)");
  log_handle(ffdHandle);
  return forward(
      ffdHandle, "by pZundss->FFDGetDictationFileSize()",
      [&](CZundss* p) { return p->FFDGetDictationFileSize(lpffdDictationFileSize); }, Reentry::Allowed);
}

FFD_ERROR FFDGetGranularitySize(FFD_HANDLE ffdHandle, LPGRANULARITY_INFO lpffdGranuInfo) {
  LOG_ENTRY("-----FFDGetGranularitySize(..)");
  log_handle(ffdHandle);
  LOG_PARAM("lpffdGranuInfo", "%p", static_cast<void*>(lpffdGranuInfo));
  return forward(
      ffdHandle, "by pZundss->FFDGetGranularitySize()",
      [&](CZundss* p) { return p->FFDGetGranularitySize(lpffdGranuInfo); }, Reentry::Allowed);
}

FFD_ERROR FFDGetAudioInfo(FFD_HANDLE ffdHandle, FFD_AUDIO_INFO* lpAudioInfo, DWORD ffdBufferSize) {
  LOG_ENTRY("-----FFDGetAudioInfo(...)");
  log_handle(ffdHandle);
  LOG_PARAM("lpAudioInfo", "%p", static_cast<void*>(lpAudioInfo));
  LOG_PARAM("ffdBufferSize", "%ld", ffdBufferSize);
  return forward(
      ffdHandle, "by pZundss->FFDGetAudioInfo()",
      [&](CZundss* p) { return p->FFDGetAudioInfo(lpAudioInfo, ffdBufferSize); }, Reentry::Allowed);
}

FFD_ERROR FFDGetSizeOfData(FFD_HANDLE ffdHandle, DWORD ffdLength, FFD_READ_INFO** plpcffdReadHandle) {
  if (!ZUNDSS_LOG_ON()) {
    return forward_read_untraced(ffdHandle,
                                 [&](CZundss* p) { return p->size_of_data_untraced(ffdLength, plpcffdReadHandle); });
  }
  LOG_ENTRY("-----FFDGetSizeOfData(..)");
  log_handle(ffdHandle);
  LOG_PARAM("ffdLength", "%lu", ffdLength);
  return forward(
      ffdHandle, "by pZundss->FFDGetSizeOfData()",
      [&](CZundss* p) { return p->FFDGetSizeOfData(ffdLength, plpcffdReadHandle); }, Reentry::Refused, Reader::Kept);
}

FFD_ERROR FFDGetFileName(FFD_HANDLE ffdHandle, char* lpffdBuffer, DWORD ffdBufferSize) {
  LOG_ENTRY("-----FFDGetFileName(...)");
  log_handle(ffdHandle);
  LOG_PARAM("lpffdBuffer", "%p", static_cast<void*>(lpffdBuffer));
  LOG_PARAM("ffdBufferSize", "%ld", ffdBufferSize);
  return forward(
      ffdHandle, "by pZundss->FFDGetFileName()",
      [&](CZundss* p) { return p->FFDGetFileName(lpffdBuffer, ffdBufferSize); }, Reentry::Allowed);
}

FFD_ERROR FFDGetFilePath(FFD_HANDLE ffdHandle, char* lpffdBuffer, DWORD ffdBufferSize) {
  LOG_ENTRY("-----FFDGetFilePath(...)");
  log_handle(ffdHandle);
  LOG_PARAM("lpffdBuffer", "%p", static_cast<void*>(lpffdBuffer));
  LOG_PARAM("ffdBufferSize", "%ld", ffdBufferSize);
  return forward(
      ffdHandle, "by pZundss->FFDGetFilePath()",
      [&](CZundss* p) { return p->FFDGetFilePath(lpffdBuffer, ffdBufferSize); }, Reentry::Allowed);
}

FFD_ERROR FFDGetSoundDataLength(FFD_HANDLE ffdHandle, DWORD* lpffdSoundDataLength) {
  LOG_ENTRY("-----FFDGetSoundDataLength(..)");
  log_handle(ffdHandle);
  LOG_PARAM("lpffdSoundDataLength", "%p", static_cast<void*>(lpffdSoundDataLength));
  return forward(
      ffdHandle, "by pZundss->FFDGetSoundDataLength()",
      [&](CZundss* p) { return p->FFDGetSoundDataLength(lpffdSoundDataLength); }, Reentry::Allowed);
}

FFD_ERROR FFDSetDiskspaceWarningTime(FFD_HANDLE ffdHandle, DWORD ffdWarningUnit) {
  LOG_ENTRY("-----FFDSetDiskspaceWarningTime(..)");
  log_handle(ffdHandle);
  LOG_PARAM("ffdWarningUnit", "%lu", ffdWarningUnit);
  return forward(
      ffdHandle, "by pZundss->FFDSetDiskspaceWarningTime()",
      [&](CZundss* p) { return p->FFDSetDiskspaceWarningTime(ffdWarningUnit); }, Reentry::Allowed);
}

FFD_ERROR FFDSetCallbackAddress(FFD_HANDLE ffdHandle, DWORD_PTR ffdCallbackAddress) {
  LOG_ENTRY("-----FFDSetCallbackAddress(..)");
  log_handle(ffdHandle);
  LOG_PARAM("ffdCallbackAddress", "%p", reinterpret_cast<void*>(ffdCallbackAddress));
  return forward(
      ffdHandle, "by pZundss->FFDSetCallbackAddress()",
      [&](CZundss* p) { return p->FFDSetCallbackAddress(ffdCallbackAddress); }, Reentry::Allowed);
}

FFD_ERROR FFDAudioSeek(FFD_HANDLE ffdHandle, DWORD ffdSeekPos, DWORD* lpffdRealPos) {
  LOG_ENTRY("-----FFDAudioSeek(...)");
  log_handle(ffdHandle);
  LOG_PARAM("ffdSeekPos", "%lu", ffdSeekPos);
  return forward(
      ffdHandle, "by pZundss->FFDAudioSeek()", [&](CZundss* p) { return p->FFDAudioSeek(ffdSeekPos, lpffdRealPos); },
      Reentry::Refused, Reader::Kept);
}

FFD_ERROR FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpNewName) {
  LOG_ENTRY("-----FFDSaveAs(..)");
  log_handle(ffdHandle);
  LOG_PARAM("lpNewName", "%s", lpNewName);
  return forward(ffdHandle, "by pZundss->FFDSaveAs()", [&](CZundss* p) { return p->FFDSaveAs(ffdHandle, lpNewName); });
}

FFD_ERROR FFDClose(FFD_HANDLE ffdHandle) {
  LOG_ENTRY("-----FFDClose(.)");
  log_handle(ffdHandle);
  CZundss* pZundss = get_czundss_object(ffdHandle);
  if (pZundss == nullptr) {
    LOG_ERROR(FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE");
    return FFD_INVALID_HANDLE;
  }
  // Called back from inside an operation on this object: the handle stays
  // valid and the object alive; the host closes it once the operation is done.
  if (is_in_operation(pZundss)) return refuse_in_operation();
  // From here on the handle is invalid, whatever the close answers.
  for (auto it = SoundfileList.begin(); it != SoundfileList.end();) {
    it = *it == pZundss ? SoundfileList.erase(it) : it + 1;
  }
  const FFD_ERROR r = guarded([&] {
    const InOperation inOperation(pZundss);
    return pZundss->FFDClose();
  });
  if (r != FFD_NOERROR) LOG_ERROR(r, "by pZundss->FFDClose()");
  delete pZundss;
  return r;
}

FFD_HANDLE FFDCreateFile(const char* lpFileName, DWORD ffdDesiredAccess, DWORD ffdCreation,
                         FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams, FFD_ERROR* lpffdError,
                         FFD_OPEN_INFO_EX* pffdOpenInfoEx) {
  LOG_ENTRY("-----FFDCreateFile(...)");
  LOG_PARAM("lpFileName", "%s", lpFileName);
  LOG_PARAM("ffdDesiredAccess", "%ld", ffdDesiredAccess);
  LOG_PARAM("ffdCreation", "%ld", ffdCreation);
  LOG_PARAM("lpddiOpenInfo", "%p", static_cast<void*>(lpddiOpenInfo));
  LOG_PARAM("ffdCallbackParams", "%p", reinterpret_cast<void*>(ffdCallbackParams.hDriver));
  LOG_PARAM("lpffdError", "%p", static_cast<void*>(lpffdError));
  LOG_PARAM("pffdOpenInfoEx", "%p", static_cast<void*>(pffdOpenInfoEx));

  // Without an error word the outcome could not be told: nothing is opened.
  if (lpffdError == nullptr) {
    LOG_ERROR(FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER lpffdError == NULL");
    return 0;
  }
  // Room for the new entry is made first, so that an opened object can
  // always be registered.
  try {
    SoundfileList.reserve(SoundfileList.size() + 1);
  } catch (...) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY creating new CZundss object");
    *lpffdError = FFD_ERROR_OUTOFMEMORY;
    return 0;
  }
  CZundss* pZundss = new (std::nothrow) CZundss;
  if (pZundss == nullptr) {
    LOG_ERROR(FFD_ERROR_OUTOFMEMORY, "FFD_ERROR_OUTOFMEMORY creating new CZundss object");
    *lpffdError = FFD_ERROR_OUTOFMEMORY;
    return 0;
  }
  const FFD_ERROR r = guarded([&] {
    return pZundss->FFDCreateFile(lpFileName, ffdDesiredAccess, ffdCreation, lpddiOpenInfo, ffdCallbackParams,
                                  lpffdError, pffdOpenInfoEx);
  });
  if (r != FFD_NOERROR) *lpffdError = r;  // an escaped exception
  if (*lpffdError != FFD_NOERROR && *lpffdError != FFD_ERROR_READ_ONLY) {
    LOG_ERROR(*lpffdError, "returned by pZundss->FFDCreateFile(...) from *lpffdError");
    delete pZundss;
    LOG_VALUE("pZundss", "%p", static_cast<void*>(nullptr));
    return 0;
  }
  SoundfileList.push_back(pZundss);
  LOG_VALUE("pZundss", "%p", static_cast<void*>(pZundss));
  return reinterpret_cast<FFD_HANDLE>(pZundss);
}

FFD_ERROR FFDReadData(FFD_HANDLE ffdHandle, FFD_READ_INFO* lpcffdReadHandle, DWORD ffdBufferSize, void* lpffdBuffer) {
  if (!ZUNDSS_LOG_ON()) {
    return forward_read_untraced(
        ffdHandle, [&](CZundss* p) { return p->read_data_untraced(lpcffdReadHandle, ffdBufferSize, lpffdBuffer); });
  }
  LOG_ENTRY("-----FFDReadData(...)");
  log_handle(ffdHandle);
  LOG_PARAM("lpcffdReadHandle", "%p", static_cast<void*>(lpcffdReadHandle));
  LOG_PARAM("lpffdBuffer", "%p", lpffdBuffer);
  LOG_PARAM("ffdBufferSize", "%lu", ffdBufferSize);
  return forward(
      ffdHandle, "by pZundss->FFDReadData()",
      [&](CZundss* p) { return p->FFDReadData(lpcffdReadHandle, ffdBufferSize, lpffdBuffer); }, Reentry::Refused,
      Reader::Kept);
}

FFD_ERROR FFDWriteData(FFD_HANDLE ffdHandle, DWORD ffdMethod, DWORD ffdBufferSize, void* lpffdBuffer) {
  LOG_ENTRY("-----FFDWriteData(...)");
  log_handle(ffdHandle);
  LOG_PARAM("ffdMethod", "%ld", ffdMethod);
  LOG_PARAM("ffdBufferSize", "%ld", ffdBufferSize);
  LOG_PARAM("lpffdBuffer", "%p", lpffdBuffer);
  return forward(ffdHandle, "by pZundss->FFDWriteData()",
                 [&](CZundss* p) { return p->FFDWriteData(ffdMethod, ffdBufferSize, lpffdBuffer); });
}

FFD_ERROR FFDDeleteData(FFD_HANDLE ffdHandle, DWORD ffdLength) {
  LOG_ENTRY("-----FFDDeleteData(..)");
  log_handle(ffdHandle);
  LOG_PARAM("ffdLength", "%lu", ffdLength);
  return forward(ffdHandle, "by pZundss->FFDDeleteData()", [&](CZundss* p) { return p->FFDDeleteData(ffdLength); });
}

FFD_ERROR FFDUndoLast(FFD_HANDLE ffdHandle) {
  LOG_ENTRY("-----FFDUndoLast(.)");
  log_handle(ffdHandle);
  return forward(ffdHandle, "by pZundss->FFDUndoLast()", [&](CZundss* p) { return p->FFDUndoLast(); });
}

FFD_ERROR FFDStoreActualFileStatus(FFD_HANDLE ffdHandle) {
  LOG_ENTRY("-----FFDStoreActualFileStatus(.)");
  log_handle(ffdHandle);
  return forward(ffdHandle, "by pZundss->FFDStoreActualFileStatus()",
                 [&](CZundss* p) { return p->FFDStoreActualFileStatus(); });
}

FFD_ERROR FFDRestoreFileStatus(FFD_HANDLE ffdHandle) {
  LOG_ENTRY("-----FFDRestoreFileStatus(.)");
  log_handle(ffdHandle);
  return forward(ffdHandle, "by pZundss->FFDRestoreFileStatus()",
                 [&](CZundss* p) { return p->FFDRestoreFileStatus(); });
}

FFD_ERROR FFDSetDSSPassword(FFD_HANDLE ffdHandle, const char* lpffdDSSPasswd, BOOL bEncryption256) {
  LOG_ENTRY("-----FFDSetDSSPassword(..)");
  log_handle(ffdHandle);
  // The pointer's value only: the password itself is never logged.
  LOG_PARAM("lpffdDSSPasswd", "%p", static_cast<const void*>(lpffdDSSPasswd));
  return forward(ffdHandle, "by pZundss->FFDSetDSSPassword()",
                 [&](CZundss* p) { return p->FFDSetDSSPassword(lpffdDSSPasswd, bEncryption256); });
}

FFD_ERROR FFDGetDSSEncrypted(FFD_HANDLE ffdHandle, FFD_BOOL* lpffdBool) {
  LOG_ENTRY("-----FFDGetDSSEncrypted(..)");
  log_handle(ffdHandle);
  LOG_PARAM("lpffdBool", "%p", static_cast<void*>(lpffdBool));
  return forward(
      ffdHandle, "by pZundss->FFDGetDSSEncrypted()", [&](CZundss* p) { return p->FFDGetDSSEncrypted(lpffdBool); },
      Reentry::Allowed);
}

}  // extern "C"

namespace {

template <typename Function>
uintptr_t slot(Function function) {
  return reinterpret_cast<uintptr_t>(function);
}

void fill_function_table() {
  uintptr_t* t = FFD_Function_Table;
  t[FFD_SLOT_GET_CURRENT_POS] = slot(&FFDGetCurrentPos);
  t[FFD_SLOT_GET_DICTATION_FILE_SIZE] = slot(&FFDGetDictationFileSize);
  t[FFD_SLOT_GET_GRANULARITY_SIZE] = slot(&FFDGetGranularitySize);
  t[FFD_SLOT_GET_AUDIO_INFO] = slot(&FFDGetAudioInfo);
  t[FFD_SLOT_GET_SIZE_OF_DATA] = slot(&FFDGetSizeOfData);
  t[FFD_SLOT_GET_FILE_NAME] = slot(&FFDGetFileName);
  t[FFD_SLOT_GET_FILE_PATH] = slot(&FFDGetFilePath);
  t[FFD_SLOT_GET_SOUND_DATA_LENGTH] = slot(&FFDGetSoundDataLength);
  t[FFD_SLOT_SET_DISKSPACE_WARNING_TIME] = slot(&FFDSetDiskspaceWarningTime);
  t[FFD_SLOT_SET_CALLBACK_ADDRESS] = slot(&FFDSetCallbackAddress);
  t[FFD_SLOT_AUDIO_SEEK] = slot(&FFDAudioSeek);
  t[FFD_SLOT_SAVE_AS] = slot(&FFDSaveAs);
  t[FFD_SLOT_CLOSE] = slot(&FFDClose);
  t[FFD_SLOT_CREATE_FILE] = slot(&FFDCreateFile);
  t[FFD_SLOT_READ_DATA] = slot(&FFDReadData);
  t[FFD_SLOT_WRITE_DATA] = slot(&FFDWriteData);
  t[FFD_SLOT_DELETE_DATA] = slot(&FFDDeleteData);
  t[FFD_SLOT_UNDO_LAST] = slot(&FFDUndoLast);
  t[FFD_SLOT_STORE_ACTUAL_FILE_STATUS] = slot(&FFDStoreActualFileStatus);
  t[FFD_SLOT_RESTORE_FILE_STATUS] = slot(&FFDRestoreFileStatus);
  t[FFD_SLOT_SET_DSS_PASSWORD] = slot(&FFDSetDSSPassword);
  t[FFD_SLOT_GET_DSS_ENCRYPTED] = slot(&FFDGetDSSEncrypted);
}

// The log module is named by the library's own file name.
void register_log_module(HINSTANCE hinstDLL) {
  char szModulePath[MAX_PATH] = {0};
  const DWORD len = GetModuleFileNameA(static_cast<HMODULE>(hinstDLL), szModulePath, MAX_PATH);
  if (len > 0 && len < MAX_PATH) {
    const char* name = szModulePath;
    for (const char* p = szModulePath; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') name = p + 1;
    }
    zundss_set_log_module(name);
  }
  XZUNLOG_init_module(zundss_log_module(), __FILE__, __LINE__, nullptr);
  zundss_bind_log_flag();
}

}  // namespace

ZUNDSS_EXPORT BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
      register_log_module(hinstDLL);
      fill_function_table();
      break;
    case DLL_PROCESS_DETACH:
      LOG_INFO("ZUNDSS DllMain DLL_PROCESS_DETACH");
      break;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
      break;
    default:
      LOG_INFO("ZUNDSS DllMain Who knows?");
      break;
  }
  return TRUE;
}

// The loader's calls of the entry: attach when the library is loaded, detach
// when it is unloaded. The instance is an address inside this library.
__attribute__((constructor)) static void zundss_attach() {
  DllMain(reinterpret_cast<HINSTANCE>(&FFD_Function_Table), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) static void zundss_detach() {
  DllMain(reinterpret_cast<HINSTANCE>(&FFD_Function_Table), DLL_PROCESS_DETACH, nullptr);
}
