// Trace calls of the driver, under the driver's own log module.
//
// Each macro tests the module's "on" byte first and forms its arguments and
// makes the call only when it is set, so that tracing costs one load and a
// branch while it is off; with tracing on, the calls and lines are those of
// plain calls. ZUNDSS_LOG_COMPILED_OUT removes the calls altogether (a
// build for measuring what the test of the byte costs).
#pragma once

#include <cstdint>

#include "xzunlog.h"

// The driver's log module: the library's own file name once the library is
// attached, "ZUNDSS" before.
const char* zundss_log_module();
void zundss_set_log_module(const char* name);
// Takes the "on" byte of the module as it is named now from the logging
// library; until then every log call is made and the library decides.
void zundss_bind_log_flag();

extern char g_szZundssLogModule[];
extern const uint8_t* g_pbyZundssLogOn;

#ifdef ZUNDSS_LOG_COMPILED_OUT
#define ZUNDSS_LOG_ON() false
#else
#define ZUNDSS_LOG_ON() (__atomic_load_n(g_pbyZundssLogOn, __ATOMIC_RELAXED) != 0)
#endif

#define ZUNDSS_LOG_CALL(call)  \
  do {                         \
    if (ZUNDSS_LOG_ON()) call; \
  } while (0)

#define LOG_ENTRY(text) ZUNDSS_LOG_CALL(XZUNLOG_trace_entry(g_szZundssLogModule, __FILE__, __LINE__, text))
#define LOG_PARAM(name, format, value) \
  ZUNDSS_LOG_CALL(XZUNLOG_trace_param(g_szZundssLogModule, __FILE__, __LINE__, name, format, value))
#define LOG_VALUE(name, format, value) \
  ZUNDSS_LOG_CALL(XZUNLOG_trace_value(g_szZundssLogModule, __FILE__, __LINE__, name, format, value))
#define LOG_PTR(name, value) LOG_VALUE(name, "%p", static_cast<const void*>(value))
#define LOG_INFO(text) ZUNDSS_LOG_CALL(XZUNLOG_info(g_szZundssLogModule, __FILE__, __LINE__, text))
#define LOG_WARNING(text) ZUNDSS_LOG_CALL(XZUNLOG_warning(g_szZundssLogModule, __FILE__, __LINE__, "", text))
#define LOG_ERROR(code, text) \
  ZUNDSS_LOG_CALL(XZUNLOG_error(g_szZundssLogModule, __FILE__, __LINE__, static_cast<uint32_t>(code), text))

// Logs an error under the caller's file and line, then throws ffdThrown_
// (the code the operation answers); dwLogged_ is the code the line shows.
#define ZUNDSS_LOG_AND_THROW(ffdThrown_, dwLogged_, text_) \
  do {                                                     \
    LOG_ERROR(dwLogged_, text_);                           \
    throw static_cast<FFD_ERROR>(ffdThrown_);              \
  } while (0)
// The same where the line shows the code thrown.
#define ZUNDSS_FAIL(ffdCode_, text_) ZUNDSS_LOG_AND_THROW(ffdCode_, ffdCode_, text_)
