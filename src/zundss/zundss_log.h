// Trace calls of the driver, under the driver's own log module.
#pragma once

#include <cstdint>

#include "xzunlog.h"

// The driver's log module: the library's own file name once the library is
// attached, "ZUNDSS" before.
const char* zundss_log_module();
void zundss_set_log_module(const char* name);

#define LOG_ENTRY(text) XZUNLOG_trace_entry(zundss_log_module(), __FILE__, __LINE__, text)
#define LOG_PARAM(name, format, value) XZUNLOG_trace_param(zundss_log_module(), __FILE__, __LINE__, name, format, value)
#define LOG_VALUE(name, format, value) XZUNLOG_trace_value(zundss_log_module(), __FILE__, __LINE__, name, format, value)
#define LOG_PTR(name, value) LOG_VALUE(name, "%p", static_cast<const void*>(value))
#define LOG_INFO(text) XZUNLOG_info(zundss_log_module(), __FILE__, __LINE__, text)
#define LOG_WARNING(text) XZUNLOG_warning(zundss_log_module(), __FILE__, __LINE__, "", text)
#define LOG_ERROR(code, text) \
  XZUNLOG_error(zundss_log_module(), __FILE__, __LINE__, static_cast<uint32_t>(code), text)
