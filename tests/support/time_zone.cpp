#include <cstdlib>
#include <ctime>
#include <string>

#include "dss_fixture.h"

namespace fixture {

TimeZone::TimeZone(const char* zone) {
  const char* old = std::getenv("TZ");
  had_zone_ = old != nullptr;
  if (had_zone_) old_zone_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

TimeZone::~TimeZone() {
  if (had_zone_) {
    setenv("TZ", old_zone_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

bool TimeZone::has_summer_time() {
  // A July noon that the C library places in daylight saving time: the zone's
  // rules are installed and in use.
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 6;
  t.tm_mday = 7;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t) != static_cast<time_t>(-1) && t.tm_isdst > 0;
}

}  // namespace fixture
