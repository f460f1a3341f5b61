/*
 * Opens a driver library and looks up its function table; a failure comes back as text in reason,
 * and library stays set when just the table is missing.
 */
#include <dlfcn.h>

#include "dss_fixture.h"

namespace fixture {

LoadedDriver load_driver(const char* path) {
  LoadedDriver d;
  d.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (d.library == nullptr) {
    const char* why = dlerror();
    d.reason = std::string("cannot load ") + path + ": " + (why != nullptr ? why : "?");
    return d;
  }
  d.table = static_cast<const uintptr_t*>(dlsym(d.library, "FFD_Function_Table"));
  if (d.table == nullptr) d.reason = std::string(path) + " has no FFD_Function_Table";
  return d;
}

}  // namespace fixture
