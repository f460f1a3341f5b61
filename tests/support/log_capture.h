// Captured log lines of the driver and the engine, for the texts that
// matter: capture starts with the object and ends with it.
#pragma once

#include <string>
#include <vector>

#include "xzunlog_test.h"

struct LogCapture {
  LogCapture() { xzunlog_test_capture(1); }
  ~LogCapture() { xzunlog_test_capture(0); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<xzunlog_record> records() const {
    std::vector<xzunlog_record> out;
    xzunlog_record r;
    for (size_t i = 0; xzunlog_test_get(i, &r); ++i) out.push_back(r);
    return out;
  }
  size_t count(const std::string& kind, const std::string& text) const {
    size_t n = 0;
    for (const auto& r : records()) n += (kind == r.kind && text == r.text) ? 1 : 0;
    return n;
  }
  bool has(const std::string& kind, const std::string& text) const { return count(kind, text) > 0; }
  bool has_error(uint32_t code, const std::string& text) const {
    for (const auto& r : records()) {
      if (std::string("error") == r.kind && r.code == code && text == r.text) return true;
    }
    return false;
  }
  void clear() { xzunlog_test_clear(); }
};
