// Configuration files of the logging library.
#pragma once

#include <map>
#include <string>

namespace xzunlog {

enum class Level { Trace = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

struct Settings {
  bool has_level = false;
  Level level = Level::Off;
  std::string output;  // "stderr", "stdout" or a file path; empty: stderr
};

// What one configuration file says: settings for every module ([XZUNLOG])
// and for single modules (a section named after the module).
struct ConfigFile {
  bool has_default = false;
  Settings defaults;
  std::map<std::string, Settings> modules;
};

// Reads an INI file; a missing or unreadable file configures nothing.
ConfigFile read_config_file(const std::string& path);

}  // namespace xzunlog
