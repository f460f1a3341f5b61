#include <cstring>

#include "win32.h"
#include "zundss_log.h"

namespace {
// Every call is made until the module's own byte is bound.
const uint8_t kCallAlways = 1;
}  // namespace

char g_szZundssLogModule[MAX_PATH] = "ZUNDSS";
const uint8_t* g_pbyZundssLogOn = &kCallAlways;

const char* zundss_log_module() { return g_szZundssLogModule; }

void zundss_set_log_module(const char* name) {
  if (name == nullptr || *name == '\0') return;
  std::strncpy(g_szZundssLogModule, name, MAX_PATH - 1);
  g_szZundssLogModule[MAX_PATH - 1] = '\0';
}

void zundss_bind_log_flag() { g_pbyZundssLogOn = XZUNLOG_module_flag(g_szZundssLogModule); }
