// Calendar dates: the firmware's real-time clock and conversion from
// seconds since 1970-01-01 00:00:00.  Years count as leap years exactly
// when divisible by 4, which holds from 1901 to 2099.
#ifndef LUMO_CALENDAR_H
#define LUMO_CALENDAR_H 1

#include <lumo/err.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

struct lumo_calendar {
  uint16_t year;
  uint8_t month; // 1-12
  uint8_t day;   // 1-31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

LUMO_EXPORT lumo_err_t lumo_get_calendar(struct lumo_calendar *date);
// The firmware's time zone, daylight flags and nanoseconds are kept.
LUMO_EXPORT lumo_err_t lumo_set_calendar(const struct lumo_calendar *date);
// 0 (Sunday) to 6 (Saturday).
LUMO_EXPORT int lumo_get_weekday(const struct lumo_calendar *date);
// The weekday's name, translated.
LUMO_EXPORT const char *lumo_get_weekday_name(const struct lumo_calendar *date);
LUMO_EXPORT void lumo_unixtime2calendar(int64_t seconds, struct lumo_calendar *date);

LUMO_END_DECLS

#endif
