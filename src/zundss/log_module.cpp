#include <cstring>

#include "win32.h"
#include "zundss_log.h"

namespace {
char g_szLogModule[MAX_PATH] = "ZUNDSS";
}

const char* zundss_log_module() { return g_szLogModule; }

void zundss_set_log_module(const char* name) {
  if (name == nullptr || *name == '\0') return;
  std::strncpy(g_szLogModule, name, MAX_PATH - 1);
  g_szLogModule[MAX_PATH - 1] = '\0';
}
