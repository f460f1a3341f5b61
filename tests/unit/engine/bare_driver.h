// The smallest concrete driver: the base class with its three declared-only
// operations answering FFD_NOERROR, for tests of what the base does itself.
#pragma once

#include <string>

#include "ffdbase.h"

class BareDriver : public FFDBaseClass {
 public:
  FFD_ERROR FFDSaveAs(FFD_HANDLE, const char*) override { return FFD_NOERROR; }
  FFD_ERROR FFDClose() override { return FFD_NOERROR; }
  FFD_ERROR FFDCreateFile(const char*, DWORD, DWORD, FFD_OPEN_INFO*, FFD_CALLBACK_PARAMS, FFD_ERROR*,
                          FFD_OPEN_INFO_EX*) override {
    return FFD_NOERROR;
  }
  void set_name(const std::string& name) { m_cstrFilename = name; }
  void set_path(const std::string& path) { m_cstrFilepath = path; }
  DWORD warning_bytes() const { return m_dwDiskspaceWarningBytes; }
  DWORD_PTR callback() const { return m_ffdCallbackParams.dwCallback; }
};
