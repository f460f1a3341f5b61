// Formatting of trace values with the family's 32-bit Windows conventions.
#pragma once

#include <cstdarg>
#include <string>

namespace xzunlog {

// Formats like vsnprintf, except that "l" means a 32-bit integer, "ll" and
// "I64" a 64-bit one, and a null "%s" prints "(null)".
std::string format_value(const char* format, va_list args);

}  // namespace xzunlog
