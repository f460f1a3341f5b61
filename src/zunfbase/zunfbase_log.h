// Trace calls of the base class, under its own log module "XZUNFBASE".
// Like the driver's, each macro tests the module's "on" byte before it forms
// its arguments.
#pragma once

#include <cstdint>

#include "xzunlog.h"

#define ZUNFBASE_LOG_MODULE "XZUNFBASE"

inline const uint8_t* zunfbase_log_flag() {
  static const uint8_t* const pbyOn = XZUNLOG_module_flag(ZUNFBASE_LOG_MODULE);
  return pbyOn;
}

#ifdef ZUNDSS_LOG_COMPILED_OUT
#define ZUNFBASE_LOG_ON() false
#else
#define ZUNFBASE_LOG_ON() (__atomic_load_n(zunfbase_log_flag(), __ATOMIC_RELAXED) != 0)
#endif

#define ZUNFBASE_LOG_CALL(call)  \
  do {                           \
    if (ZUNFBASE_LOG_ON()) call; \
  } while (0)

#define BASE_LOG_ENTRY(text) ZUNFBASE_LOG_CALL(XZUNLOG_trace_entry(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, text))
#define BASE_LOG_PARAM(name, format, value) \
  ZUNFBASE_LOG_CALL(XZUNLOG_trace_param(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, name, format, value))
#define BASE_LOG_VALUE(name, format, value) \
  ZUNFBASE_LOG_CALL(XZUNLOG_trace_value(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, name, format, value))
#define BASE_LOG_INFO(text) ZUNFBASE_LOG_CALL(XZUNLOG_info(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, text))
#define BASE_LOG_ERROR(code, text) \
  ZUNFBASE_LOG_CALL(XZUNLOG_error(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, static_cast<uint32_t>(code), text))
