// Trace calls of the base class, under its own log module "XZUNFBASE".
#pragma once

#include "xzunlog.h"

#define ZUNFBASE_LOG_MODULE "XZUNFBASE"

#define BASE_LOG_ENTRY(text) XZUNLOG_trace_entry(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, text)
#define BASE_LOG_PARAM(name, format, value) \
  XZUNLOG_trace_param(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, name, format, value)
#define BASE_LOG_VALUE(name, format, value) \
  XZUNLOG_trace_value(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, name, format, value)
#define BASE_LOG_INFO(text) XZUNLOG_info(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, text)
#define BASE_LOG_ERROR(code, text) \
  XZUNLOG_error(ZUNFBASE_LOG_MODULE, __FILE__, __LINE__, static_cast<uint32_t>(code), text)
