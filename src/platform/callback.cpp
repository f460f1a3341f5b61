// DriverCallback: only function callbacks exist on this platform.
#include "fault.h"

using namespace win32compat;

extern "C" {

BOOL DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice, DWORD dwMsg, DWORD_PTR dwUser,
                    DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
  if (injected_failure(Call::DriverCallback)) return FALSE;
  // Windows and tasks have no counterpart here; the host passes a function.
  if ((dwFlags & DCB_TYPEMASK) != DCB_FUNCTION || dwCallback == 0) return FALSE;
  const DRVCALLBACK function = reinterpret_cast<DRVCALLBACK>(dwCallback);
  function(hDevice, dwMsg, dwUser, dwParam1, dwParam2);
  return TRUE;
}

}  // extern "C"
