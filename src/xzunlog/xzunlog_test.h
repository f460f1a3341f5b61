/*
 * xzunlog_test.h - in-memory capture of log lines, for tests only.
 *
 * While capture is on every call is recorded, whatever the configuration
 * says. Records stay valid until the next clear or capture change.
 */
#ifndef XZUNLOG_TEST_H
#define XZUNLOG_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "xzunlog.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xzunlog_record {
  const char* kind; /* "init", "entry", "param", "value", "info", "warning", "error" */
  const char* module;
  const char* file;
  uint32_t line;
  uint32_t code;    /* error lines only */
  const char* name; /* param and value lines: the name; warning lines: the tag */
  const char* text; /* entry, info, warning, error: the text; param, value: the formatted value;
                       init: the configuration path or "" */
} xzunlog_record;

/* Turns capture on (clearing what was held) or off. */
XZUNLOG_API void xzunlog_test_capture(int enable);
XZUNLOG_API void xzunlog_test_clear(void);
XZUNLOG_API size_t xzunlog_test_count(void);
/* Copies record i; answers 0 when there is none. */
XZUNLOG_API int xzunlog_test_get(size_t index, xzunlog_record* record);
/* How often a module was registered since the library was loaded. */
XZUNLOG_API size_t xzunlog_test_registrations(const char* module);

#ifdef __cplusplus
}
#endif

#endif /* XZUNLOG_TEST_H */
