/*
 * xzunlog.h - the logging library of the driver family.
 *
 * Every call names the log module, the calling source file and line, then
 * its own arguments. No call returns a result and none can fail. Tracing is
 * off unless a configuration file turns it on; while it is off a call
 * returns after one check, without formatting.
 *
 * Formats follow the 32-bit Windows conventions of the family: "l" marks a
 * 32-bit value ("%lu", "%ld"), "ll" a 64-bit one, "%p" a pointer, "%s" a
 * text that may be a null pointer.
 */
#ifndef XZUNLOG_H
#define XZUNLOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XZUNLOG_API __attribute__((visibility("default")))

XZUNLOG_API void XZUNLOG_init_module(const char* module, const char* file, uint32_t line, const char* config_path);
XZUNLOG_API void XZUNLOG_trace_entry(const char* module, const char* file, uint32_t line, const char* text);
XZUNLOG_API void XZUNLOG_trace_param(const char* module, const char* file, uint32_t line, const char* name,
                                     const char* format, ...);
XZUNLOG_API void XZUNLOG_warning(const char* module, const char* file, uint32_t line, const char* tag,
                                 const char* text);
XZUNLOG_API void XZUNLOG_info(const char* module, const char* file, uint32_t line, const char* text);
XZUNLOG_API void XZUNLOG_trace_value(const char* module, const char* file, uint32_t line, const char* name,
                                     const char* format, ...);
XZUNLOG_API void XZUNLOG_error(const char* module, const char* file, uint32_t line, uint32_t code, const char* text);

/*
 * Where the byte lives that says whether calls for `module` may write lines:
 * nonzero while a configuration turns the module on at any level or a test
 * captures lines, 0 otherwise. The address stays valid for the life of the
 * process and the byte follows every configuration read. A caller that
 * tests the byte (an atomic load, relaxed) before it makes a call can skip
 * forming the call's arguments while the module is off; a call made while
 * the byte is 0 writes nothing, so skipping it changes no line.
 */
XZUNLOG_API const uint8_t* XZUNLOG_module_flag(const char* module);

#ifdef __cplusplus
}
#endif

#endif /* XZUNLOG_H */
