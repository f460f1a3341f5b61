/*
 * Turns an INI file into a ConfigFile. ini_parse calls on_entry for each key it reads; the section
 * picks the Settings to fill, and parse_level translates level names.
 */
#include "config.h"

#include <ini.h>
#include <strings.h>

#include <cstring>

namespace xzunlog {
namespace {

bool parse_level(const char* text, Level* level) {
  static const struct {
    const char* name;
    Level level;
  } kLevels[] = {{"trace", Level::Trace},
                 {"info", Level::Info},
                 {"warning", Level::Warning},
                 {"error", Level::Error},
                 {"off", Level::Off}};
  for (const auto& entry : kLevels) {
    if (strcasecmp(text, entry.name) == 0) {
      *level = entry.level;
      return true;
    }
  }
  return false;
}

int on_entry(void* user, const char* section, const char* key, const char* value) {
  auto* config = static_cast<ConfigFile*>(user);
  Settings* settings;
  if (strcasecmp(section, "XZUNLOG") == 0) {
    config->has_default = true;
    settings = &config->defaults;
  } else {
    // Creates the module's entry on first sight; unlike XZUNLOG, module names keep their case.
    settings = &config->modules[section];
  }
  if (strcasecmp(key, "level") == 0) {
    // An unknown level name keeps an earlier one: "info", then "loud", stays Info.
    settings->has_level = parse_level(value, &settings->level) || settings->has_level;
  } else if (strcasecmp(key, "output") == 0) {
    settings->output = value;
  }
  return 1;  // unknown keys are ignored
}

}  // namespace

ConfigFile read_config_file(const std::string& path) {
  ConfigFile config;
  // Negative means the file could not be read; a syntax error returns a positive line number, and
  // the entries gathered stay.
  if (ini_parse(path.c_str(), on_entry, &config) < 0) return ConfigFile{};
  return config;
}

}  // namespace xzunlog
