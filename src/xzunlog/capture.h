// In-memory capture of log lines for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xzunlog {

bool capture_enabled();
void capture_record(const char* kind, const char* module, const char* file, uint32_t line, uint32_t code,
                    const char* name, const std::string& text);
// Recomputes whether any call must do work (capture or configured output).
void refresh_tracing();
size_t registrations(const char* module);

}  // namespace xzunlog
