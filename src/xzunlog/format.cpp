/*
 * Expands a printf-style format one conversion at a time, so that argument sizes follow the 32-bit
 * rules and not the host's. format_value copies plain text, rebuilds each specification without
 * its length modifier, fetches the argument at the width that modifier stands for, and hands both
 * to append_formatted, which lets vsnprintf do the layout.
 */
#include "format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace xzunlog {
namespace {

enum class Width { Int32, Int64, Short, Char };

// The format is the last named parameter, a plain pointer: va_start on a
// reference parameter is undefined.
void append_formatted(std::string& out, const char* spec, ...) {
  char buffer[512];
  va_list args;
  va_start(args, spec);
  int n = std::vsnprintf(buffer, sizeof buffer, spec, args);
  va_end(args);
  // vsnprintf returns the length the full text needs, even when it was cut: for 600 characters n
  // is 600 and 511 are appended. A negative n, an error, appends nothing.
  if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

// Reads its arguments straight from the caller's list, which the caller must start and end and
// cannot read on from afterwards.
std::string format_value(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      p += 2;
      continue;
    }
    // Copy flags, width and precision as they stand; '*' is not used by the family.
    std::string spec = "%";
    ++p;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) spec.push_back(*p++);
    while (*p >= '0' && *p <= '9') spec.push_back(*p++);
    if (*p == '.') {
      spec.push_back(*p++);
      while (*p >= '0' && *p <= '9') spec.push_back(*p++);
    }
    Width width = Width::Int32;
    if (p[0] == 'l' && p[1] == 'l') {
      width = Width::Int64;
      p += 2;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      width = Width::Int64;
      p += 3;
    } else if (*p == 'l' || *p == 'z') {
      ++p;  // 32 bits in this family
    } else if (p[0] == 'h' && p[1] == 'h') {
      width = Width::Char;
      p += 2;
    } else if (*p == 'h') {
      width = Width::Short;
      ++p;
    }
    const char conversion = *p;
    // The format ended inside a specification, which is dropped: "50%" gives "50".
    if (conversion == '\0') break;
    ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t v = width == Width::Int64 ? va_arg(args, long long) : static_cast<int32_t>(va_arg(args, int));
        // Variadic arguments narrower than int arrive promoted, so they are fetched as int and cut
        // here: "%hd" with 65535 prints -1.
        if (width == Width::Short) v = static_cast<int16_t>(v);
        if (width == Width::Char) v = static_cast<int8_t>(v);
        append_formatted(out, (spec + "lld").c_str(), static_cast<long long>(v));
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v = width == Width::Int64 ? va_arg(args, unsigned long long)
                                           : static_cast<uint32_t>(va_arg(args, unsigned int));
        if (width == Width::Short) v = static_cast<uint16_t>(v);
        if (width == Width::Char) v = static_cast<uint8_t>(v);
        // The value is 64 bits wide by now, so "ll" fits whatever length the format named; zero
        // extension keeps a 32-bit -1 under "%lx" at ffffffff.
        append_formatted(out, (spec + "ll" + conversion).c_str(), static_cast<unsigned long long>(v));
        break;
      }
      case 'c':
        append_formatted(out, (spec + "c").c_str(), va_arg(args, int));
        break;
      case 'p':
        append_formatted(out, (spec + "p").c_str(), va_arg(args, void*));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        append_formatted(out, (spec + "s").c_str(), s != nullptr ? s : "(null)");
        break;
      }
      case 'f':
      case 'g':
      case 'e':
        append_formatted(out, (spec + conversion).c_str(), va_arg(args, double));
        break;
      default:
        // Unknown conversion: show it as written and consume nothing.
        out += spec;
        out.push_back(conversion);
        break;
    }
  }
  return out;
}

}  // namespace xzunlog
